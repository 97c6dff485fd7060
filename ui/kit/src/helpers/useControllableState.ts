// A value that is controlled when `value` is given and kept internally otherwise; the setter
// always reports the change.
import { useCallback, useRef, useState } from 'react';

export interface ControllableStateOptions<T> {
  value?: T;
  defaultValue: T;
  onChange?: (value: T) => void;
}

export type StateSetter<T> = (next: T | ((current: T) => T)) => void;

export function useControllableState<T>({
  value,
  defaultValue,
  onChange,
}: ControllableStateOptions<T>): [T, StateSetter<T>] {
  const [internal, setInternal] = useState(defaultValue);
  const controlled = value !== undefined;
  const current = controlled ? value : internal;
  const latest = useRef({ current, controlled, onChange });
  latest.current = { current, controlled, onChange };

  const setValue = useCallback<StateSetter<T>>((next) => {
    const state = latest.current;
    const resolved = typeof next === 'function' ? (next as (value: T) => T)(state.current) : next;
    if (!state.controlled) setInternal(resolved);
    state.current = resolved;
    state.onChange?.(resolved);
  }, []);
  return [current, setValue];
}
