// The state attributes buttons and icon buttons share: size, variant, tone, press animation
// (the prop, else the theme's, else "soft"), loading and the test id.
import { useTheme } from '../theme/ThemeContext';
import { normalizeSize, normalizeTone, pickVariant, type Size, type ToneProp } from './variants';

export type ButtonVariant = 'solid' | 'soft' | 'surface' | 'ghost' | 'outline' | 'pad';
const BUTTON_VARIANTS: readonly ButtonVariant[] = ['solid', 'soft', 'surface', 'ghost', 'outline', 'pad'];

export type PressAnimation = 'none' | 'translate' | 'scale' | 'soft';
const PRESS_ANIMATIONS: readonly PressAnimation[] = ['none', 'translate', 'scale', 'soft'];

export interface ButtonStateProps {
  size?: Size;
  v?: ButtonVariant;
  tone?: ToneProp;
  loading?: boolean;
  pressAnimation?: PressAnimation;
  testId?: string;
  /** A test id set by a component that clones this one (a popover's trigger). */
  'data-testid'?: string;
}

export function useButtonAttributes(props: ButtonStateProps, defaultVariant: ButtonVariant) {
  const theme = useTheme();
  return {
    'data-size': normalizeSize(props.size, 3),
    'data-variant': pickVariant(props.v, BUTTON_VARIANTS, defaultVariant),
    'data-tone': normalizeTone(props.tone, 'neutral'),
    'data-press-animation': pickVariant(
      props.pressAnimation ?? theme?.theme.motion.pressAnimation,
      PRESS_ANIMATIONS,
      'soft',
    ),
    'data-loading': props.loading ? 'true' : undefined,
    'aria-busy': props.loading || undefined,
    'data-testid': props.testId ?? props['data-testid'],
  };
}
