// A labelled form field: label, the control, then the error or the helper text, wired by aria.
import { cloneElement, isValidElement, useId, type CSSProperties, type ReactElement, type ReactNode } from 'react';

import { cx } from '../helpers/cx';
import { Text } from './Text';

export interface FieldProps {
  label?: ReactNode;
  helperText?: ReactNode;
  error?: ReactNode;
  required?: boolean;
  htmlFor?: string;
  className?: string;
  style?: CSSProperties;
  testId?: string;
  children?: ReactNode;
}

const joinIds = (...ids: Array<string | undefined>) => ids.filter(Boolean).join(' ') || undefined;
const shown = (node: ReactNode) => node !== undefined && node !== null && node !== false && node !== '';

export function Field({
  label,
  helperText,
  error,
  required = false,
  htmlFor,
  className,
  style,
  testId,
  children,
}: FieldProps) {
  const baseId = useId();
  const childProps = isValidElement<Record<string, unknown>>(children) ? children.props : undefined;
  const controlId = htmlFor ?? (childProps?.id as string | undefined) ?? `${baseId}-control`;
  const labelId = `${baseId}-label`;
  const messageId = `${baseId}-message`;
  const hasError = shown(error);
  const hasMessage = hasError || shown(helperText);
  const hasLabel = shown(label);

  const control =
    childProps && isValidElement(children)
      ? cloneElement(children as ReactElement<Record<string, unknown>>, {
          id: controlId,
          required: required || childProps.required,
          'aria-required': required ? true : childProps['aria-required'],
          'aria-invalid': hasError ? true : childProps['aria-invalid'],
          'aria-describedby': joinIds(
            childProps['aria-describedby'] as string | undefined,
            hasMessage ? messageId : undefined,
          ),
          'aria-labelledby': joinIds(
            childProps['aria-labelledby'] as string | undefined,
            hasLabel ? labelId : undefined,
          ),
        })
      : children;

  return (
    <div className={cx('vui-field', className)} style={style} data-testid={testId}>
      {hasLabel && (
        <label className="vui-field-label" id={labelId} htmlFor={controlId}>
          {label}
          {required && <span className="vui-field-required">*</span>}
        </label>
      )}
      {control}
      {hasError ? (
        <Text className="vui-field-error" id={messageId} role="alert" fs="12px">
          {error}
        </Text>
      ) : (
        shown(helperText) && (
          <Text className="vui-field-helper" id={messageId} fs="12px">
            {helperText}
          </Text>
        )
      )}
    </div>
  );
}
