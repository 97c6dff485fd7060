// A text input with slots, a clear button and an optional floating label.
import {
  useId,
  useRef,
  useState,
  type ChangeEvent,
  type CSSProperties,
  type FocusEvent,
  type InputHTMLAttributes,
  type ReactNode,
  type Ref,
} from 'react';
import { LuX } from 'react-icons/lu';

import { useKitCopy } from '../copy/KitCopyContext';
import { composeRefs } from '../helpers/composeRefs';
import { cx } from '../helpers/cx';
import { extractStyleProps, type StyleProps } from '../helpers/styleProps';
import { useControllableState } from '../helpers/useControllableState';
import { floatingColorStyle, FloatingOutline } from './FloatingOutline';
import { normalizeSize, type Size } from './variants';

type InputProps = Omit<InputHTMLAttributes<HTMLInputElement>, 'size' | 'value' | 'defaultValue' | 'color'>;

export interface TextFieldProps extends InputProps, Omit<StyleProps, 'size'> {
  size?: Size;
  invalid?: boolean;
  fullWidth?: boolean;
  leftSlot?: ReactNode;
  rightSlot?: ReactNode;
  clearable?: boolean;
  onClear?: () => void;
  clearLabel?: string;
  floatingLabel?: ReactNode;
  floatingColor?: string;
  value?: string | number;
  defaultValue?: string | number;
  testId?: string;
  ref?: Ref<HTMLInputElement>;
}

export function TextField(props: TextFieldProps) {
  const {
    size,
    invalid = false,
    fullWidth = true,
    leftSlot,
    rightSlot,
    clearable = false,
    onClear,
    clearLabel,
    floatingLabel,
    floatingColor,
    value,
    defaultValue,
    onChange,
    onFocus,
    onBlur,
    disabled = false,
    id,
    testId,
    className,
    style,
    ref,
    ...others
  } = props;
  const { copy } = useKitCopy();
  const { systemStyle, restProps: inputProps } = extractStyleProps(others);
  const generatedId = useId();
  const inputId = id ?? generatedId;
  const input = useRef<HTMLInputElement>(null);
  const [text, setText] = useControllableState<string | number>({ value, defaultValue: defaultValue ?? '' });
  const [focused, setFocused] = useState(false);
  const filled = String(text) !== '';
  const floating = floatingLabel !== undefined && floatingLabel !== null;

  const clear = () => {
    setText('');
    input.current?.focus();
    onClear?.();
  };

  return (
    <span
      className={cx('vui-text-field', fullWidth && 'vui-text-field-full', floating && 'vui-floating-field', className)}
      style={{ ...systemStyle, ...(floatingColorStyle(floatingColor) as CSSProperties), ...style }}
      data-size={normalizeSize(size, 3)}
      data-invalid={invalid ? 'true' : undefined}
      data-disabled={disabled ? 'true' : undefined}
      data-floating={floating && (focused || filled) ? 'true' : undefined}
      data-focused={floating && focused ? 'true' : undefined}
      data-has-left={floating && leftSlot ? 'true' : undefined}
    >
      {floating && <FloatingOutline label={floatingLabel} />}
      {leftSlot && <span className="vui-text-field-slot">{leftSlot}</span>}
      <input
        {...inputProps}
        ref={composeRefs(input, ref)}
        id={inputId}
        className="vui-text-field-input"
        value={text}
        disabled={disabled}
        aria-invalid={invalid || inputProps['aria-invalid'] || undefined}
        data-testid={testId}
        onChange={(event: ChangeEvent<HTMLInputElement>) => {
          setText(event.target.value);
          onChange?.(event);
        }}
        onFocus={(event: FocusEvent<HTMLInputElement>) => {
          setFocused(true);
          onFocus?.(event);
        }}
        onBlur={(event: FocusEvent<HTMLInputElement>) => {
          setFocused(false);
          onBlur?.(event);
        }}
      />
      {floating && (
        <label className="vui-floating-field-label" htmlFor={inputId}>
          {floatingLabel}
        </label>
      )}
      {clearable && !disabled && filled && (
        <button
          type="button"
          className="vui-text-field-clear"
          aria-label={clearLabel ?? copy.common.clear}
          onPointerDown={(event) => event.preventDefault()}
          onMouseDown={(event) => event.preventDefault()}
          onClick={clear}
        >
          <LuX size={14} />
        </button>
      )}
      {rightSlot && <span className="vui-text-field-slot">{rightSlot}</span>}
    </span>
  );
}
