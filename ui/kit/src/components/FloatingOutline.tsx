// The outline of a field with a floating label: a notch in the top border opens for the label.
import type { ReactNode } from 'react';

export function FloatingOutline({ label }: { label: ReactNode }) {
  return (
    <span className="vui-floating-field-outline" aria-hidden="true">
      <span className="vui-floating-field-outline-sides" />
      <span className="vui-floating-field-outline-top">
        <span className="vui-floating-field-outline-top-start" />
        <span className="vui-floating-field-outline-gap">{label}</span>
        <span className="vui-floating-field-outline-top-end" />
      </span>
    </span>
  );
}

/** The custom properties a floating colour sets on the outline and the label. */
export function floatingColorStyle(color: string | undefined): Record<string, string> {
  if (!color) return {};
  return {
    '--vui-floating-field-border-color': color,
    '--vui-floating-field-border-hover-color': color,
    '--vui-floating-field-focus-color': color,
    '--vui-floating-field-label-color': color,
    '--vui-floating-field-label-focus-color': color,
  };
}
