// A checkbox with a drawn box, checked, unchecked or indeterminate, over a hidden native one.
import { useLayoutEffect, useRef, type ChangeEvent, type InputHTMLAttributes, type ReactNode } from 'react';
import { LuCheck, LuMinus } from 'react-icons/lu';

import { cx } from '../helpers/cx';
import { useControllableState } from '../helpers/useControllableState';

export type CheckedState = boolean | 'indeterminate';

export interface CheckboxProps extends Omit<
  InputHTMLAttributes<HTMLInputElement>,
  'type' | 'checked' | 'defaultChecked' | 'onChange'
> {
  checked?: CheckedState;
  defaultChecked?: CheckedState;
  onChange?: (event: ChangeEvent<HTMLInputElement>) => void;
  onCheckedChange?: (checked: boolean) => void;
  label?: ReactNode;
  testId?: string;
}

export function Checkbox({
  checked,
  defaultChecked = false,
  disabled = false,
  onChange,
  onCheckedChange,
  label,
  children,
  className,
  style,
  testId,
  ...inputProps
}: CheckboxProps) {
  const [state, setState] = useControllableState<CheckedState>({ value: checked, defaultValue: defaultChecked });
  const input = useRef<HTMLInputElement>(null);
  const indeterminate = state === 'indeterminate';
  useLayoutEffect(() => {
    if (input.current) input.current.indeterminate = indeterminate;
  }, [indeterminate]);
  const text = label ?? children;
  return (
    <label
      className={cx('vui-checkbox', className)}
      style={style}
      data-checked={state === true ? 'true' : 'false'}
      data-indeterminate={indeterminate ? 'true' : undefined}
      data-disabled={disabled ? 'true' : undefined}
      data-testid={testId}
    >
      <input
        {...inputProps}
        ref={input}
        className="vui-visually-hidden"
        type="checkbox"
        checked={state === true}
        disabled={disabled}
        onChange={(event) => {
          onChange?.(event);
          setState(event.target.checked);
          onCheckedChange?.(event.target.checked);
        }}
      />
      <span className="vui-checkbox-box" aria-hidden="true">
        <LuCheck className="vui-checkbox-check" size={13} />
        <LuMinus className="vui-checkbox-minus" size={13} />
      </span>
      {text !== undefined && text !== null && <span className="vui-checkbox-label">{text}</span>}
    </label>
  );
}
