// The press animation of buttons: the prop, else the theme's, else "soft".
import { useTheme } from '../theme/ThemeContext';
import { pickVariant } from './variants';

export type PressAnimation = 'none' | 'translate' | 'scale' | 'soft';
const PRESS_ANIMATIONS: readonly PressAnimation[] = ['none', 'translate', 'scale', 'soft'];

export function usePressAnimation(value: PressAnimation | undefined): PressAnimation {
  const theme = useTheme();
  return pickVariant(value ?? theme?.theme.motion.pressAnimation, PRESS_ANIMATIONS, 'soft');
}
