// The language menu: the eleven languages in their own names, the current one checked.
import { ActionMenu, IconButton } from '@velmora/ui';
import { LuCheck, LuLanguages } from 'react-icons/lu';

import { LOCALE_OPTIONS } from './locales';
import { useAppI18n } from './useAppI18n';

export function LanguageMenu({ className }: { className?: string }) {
  const { app, locale, setLocale } = useAppI18n();
  return (
    <ActionMenu
      align="start"
      testId="language-menu"
      trigger={
        <IconButton
          type="button"
          v="ghost"
          tone="neutral"
          size={2}
          className={className}
          aria-label={app.common.chooseLanguage}
          title={app.common.chooseLanguage}
          icon={<LuLanguages size={17} />}
        />
      }
      items={LOCALE_OPTIONS.map((option) => ({
        key: option.value,
        label: option.label,
        icon: option.value === locale ? <LuCheck size={14} aria-hidden="true" /> : undefined,
        onSelect: () => setLocale(option.value),
      }))}
    />
  );
}
