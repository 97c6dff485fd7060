// A row of mutually exclusive choices; also as SegmentedControl.Root with SegmentedControl.Item.
import { Children, isValidElement, type CSSProperties, type ReactNode } from 'react';

import { cx } from '../helpers/cx';
import { normalizeSize, type Size } from './variants';

export interface SegmentedItem {
  value: string;
  label: ReactNode;
  disabled?: boolean;
}

export interface SegmentedControlProps {
  items: SegmentedItem[];
  value?: string;
  onValueChange?: (value: string) => void;
  size?: Size;
  className?: string;
  style?: CSSProperties;
  testId?: string;
}

function SegmentedControlBase({ items, value, onValueChange, size, className, style, testId }: SegmentedControlProps) {
  return (
    <div
      className={cx('vui-segmented', className)}
      style={style}
      data-size={normalizeSize(size, 2)}
      data-testid={testId}
    >
      {items.map((item) => (
        <button
          key={item.value}
          type="button"
          className="vui-segmented-item"
          data-active={item.value === value ? 'true' : undefined}
          aria-pressed={item.value === value}
          disabled={item.disabled}
          data-testid={testId ? `${testId}-${item.value}` : undefined}
          onClick={() => onValueChange?.(item.value)}
        >
          {item.label}
        </button>
      ))}
    </div>
  );
}

export interface SegmentedControlItemProps {
  value: string;
  disabled?: boolean;
  children?: ReactNode;
}

/** Only describes an item; SegmentedControl.Root renders it. */
function SegmentedControlItem(_props: SegmentedControlItemProps): null {
  return null;
}

function SegmentedControlRoot({ children, ...props }: Omit<SegmentedControlProps, 'items'> & { children?: ReactNode }) {
  const items = Children.toArray(children)
    .filter((child) => isValidElement<SegmentedControlItemProps>(child) && child.type === SegmentedControlItem)
    .map((child) => {
      const { value, disabled, children: label } = (child as { props: SegmentedControlItemProps }).props;
      return { value, disabled, label };
    });
  return <SegmentedControlBase items={items} {...props} />;
}

export const SegmentedControl = Object.assign(SegmentedControlBase, {
  Root: SegmentedControlRoot,
  Item: SegmentedControlItem,
});
