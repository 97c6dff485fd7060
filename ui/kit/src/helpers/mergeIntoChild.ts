// The `asChild` mode: a component's props and behaviour cloned onto its single child element.
import {
  cloneElement,
  isValidElement,
  type KeyboardEvent,
  type ReactElement,
  type ReactNode,
  type Ref,
  type SyntheticEvent,
} from 'react';

import { cx } from './cx';
import { composeRefs } from './composeRefs';

type AnyProps = Record<string, unknown>;

const NATIVE_DISABLEABLE = new Set(['button', 'input', 'select', 'textarea', 'fieldset', 'optgroup', 'option']);

const isHandler = (name: string, value: unknown): value is (event: SyntheticEvent) => void =>
  /^on[A-Z]/.test(name) && typeof value === 'function';

const blockEvent = (event: SyntheticEvent) => {
  event.preventDefault();
  event.stopPropagation();
};

export function mergeIntoChild(child: ReactNode, props: AnyProps): ReactElement | null {
  if (!isValidElement<AnyProps>(child)) return null;
  const childProps = child.props;
  const merged: AnyProps = { ...props, ...childProps };

  for (const [name, own] of Object.entries(props)) {
    const childHandler = childProps[name];
    if (isHandler(name, own) && isHandler(name, childHandler)) {
      merged[name] = (event: SyntheticEvent) => {
        childHandler(event);
        if (!event.defaultPrevented) own(event);
      };
    }
  }
  merged.className = cx(props.className as string | undefined, childProps.className as string | undefined);
  if (props.style || childProps.style) merged.style = { ...(props.style as object), ...(childProps.style as object) };
  merged.ref = composeRefs(props.ref as Ref<unknown> | undefined, childProps.ref as Ref<unknown> | undefined);

  const disabled = props.disabled === true || props['aria-disabled'] === true || props['aria-disabled'] === 'true';
  const native = typeof child.type === 'string' && NATIVE_DISABLEABLE.has(child.type);
  if (!native) delete merged.disabled;
  if (disabled) {
    merged['aria-disabled'] = true;
    merged.onClick = blockEvent;
    merged.onPointerDown = blockEvent;
    const keyDown = merged.onKeyDown as ((event: KeyboardEvent) => void) | undefined;
    merged.onKeyDown = (event: KeyboardEvent) => {
      if (event.key === 'Enter' || event.key === ' ') blockEvent(event);
      else keyDown?.(event);
    };
    if (native) merged.disabled = true;
  }
  return cloneElement(child, merged);
}
