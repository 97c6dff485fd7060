// Fills the placeholders of a text: a name in braces, the name a letter followed by letters or
// digits. A placeholder without a value stays as written.

const PLACEHOLDER = /\{([A-Za-z][A-Za-z0-9]*)\}/g;

export type MessageValues = Readonly<Record<string, unknown>>;

export function formatMessage(template: string, values?: MessageValues): string {
  if (!values) return template;
  return template.replace(PLACEHOLDER, (placeholder, name: string) =>
    Object.hasOwn(values, name) ? String(values[name]) : placeholder,
  );
}
