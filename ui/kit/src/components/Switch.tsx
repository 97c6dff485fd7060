// An on-off switch over a visually hidden native checkbox.
import type { ChangeEvent, InputHTMLAttributes, ReactNode } from 'react';

import { cx } from '../helpers/cx';
import { useControllableState } from '../helpers/useControllableState';

export interface SwitchProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'type' | 'onChange'> {
  onChange?: (event: ChangeEvent<HTMLInputElement>) => void;
  onCheckedChange?: (checked: boolean) => void;
  label?: ReactNode;
  testId?: string;
}

export function Switch({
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
}: SwitchProps) {
  const [on, setOn] = useControllableState({ value: checked, defaultValue: defaultChecked, onChange: onCheckedChange });
  const text = label ?? children;
  return (
    <label
      className={cx('vui-switch', className)}
      style={style}
      data-checked={on ? 'true' : 'false'}
      data-disabled={disabled ? 'true' : undefined}
      data-testid={testId}
    >
      <input
        {...inputProps}
        className="vui-visually-hidden"
        type="checkbox"
        role="switch"
        checked={on}
        disabled={disabled}
        onChange={(event) => {
          onChange?.(event);
          setOn(event.target.checked);
        }}
      />
      <span className="vui-switch-track" aria-hidden="true">
        <span className="vui-switch-thumb" />
      </span>
      {text !== undefined && text !== null && <span className="vui-switch-label">{text}</span>}
    </label>
  );
}
