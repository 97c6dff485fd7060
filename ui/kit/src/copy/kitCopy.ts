// The kit's built-in texts in English and Russian, by section.
export type KitLocale = 'en' | 'ru';
export type CopyEntry = string | ((count: number) => string);

export interface KitCommonCopy {
  clear: string;
  close: string;
  save: string;
  noData: string;
  noOptions: string;
  selectValue: string;
  dismissNotification: string;
  details: string;
  scrollTabsLeft: string;
  scrollTabsRight: string;
  retry: string;
  reset: string;
  previous: string;
  next: string;
  loading: string;
  selectEntity: string;
  search: string;
  openNavigation: string;
  closeNavigation: string;
  primaryNavigation: string;
  send: string;
  voice: string;
  cancelRecording: string;
  openCalendar: string;
  resizeColumn: string;
  commandPaletteResults: string;
  clearRange: string;
  clearSelectedValues: string;
  decrease: string;
  increase: string;
  compare: string;
  from: string;
  to: string;
  selectedCount: (count: number) => string;
}

export interface KitCopy {
  common: KitCommonCopy;
  table: Record<string, CopyEntry>;
  filters: Record<string, CopyEntry>;
  command: Record<string, CopyEntry>;
  dates: Record<string, CopyEntry>;
}

/** What a KitCopyProvider accepts: any subset of the sections, each section partial. */
export type KitCopyOverrides = { [Section in keyof KitCopy]?: Partial<KitCopy[Section]> };

const english: KitCopy = {
  common: {
    clear: 'Clear',
    close: 'Close',
    save: 'Save',
    noData: 'No data',
    noOptions: 'No options',
    selectValue: 'Not selected',
    dismissNotification: 'Dismiss notification',
    details: 'Details',
    scrollTabsLeft: 'Scroll tabs left',
    scrollTabsRight: 'Scroll tabs right',
    retry: 'Retry',
    reset: 'Reset',
    previous: 'Previous',
    next: 'Next',
    loading: 'Loading…',
    selectEntity: 'Select',
    search: 'Search',
    openNavigation: 'Open navigation',
    closeNavigation: 'Close navigation',
    primaryNavigation: 'Primary navigation',
    send: 'Send',
    voice: 'Voice input',
    cancelRecording: 'Cancel recording',
    openCalendar: 'Open calendar',
    resizeColumn: 'Resize column',
    commandPaletteResults: 'Command results',
    clearRange: 'Clear range',
    clearSelectedValues: 'Clear selected values',
    decrease: 'Decrease',
    increase: 'Increase',
    compare: 'Compare',
    from: 'From',
    to: 'To',
    selectedCount: (count) => `${count} selected`,
  },
  table: {},
  filters: {},
  command: {},
  dates: {},
};

const russian: KitCopy = {
  common: {
    clear: 'Очистить',
    close: 'Закрыть',
    save: 'Сохранить',
    noData: 'Нет данных',
    noOptions: 'Нет вариантов',
    selectValue: 'Не выбрано',
    dismissNotification: 'Закрыть уведомление',
    details: 'Подробности',
    scrollTabsLeft: 'Прокрутить вкладки влево',
    scrollTabsRight: 'Прокрутить вкладки вправо',
    retry: 'Повторить',
    reset: 'Сбросить',
    previous: 'Назад',
    next: 'Далее',
    loading: 'Загрузка…',
    selectEntity: 'Выбрать',
    search: 'Поиск',
    openNavigation: 'Открыть навигацию',
    closeNavigation: 'Закрыть навигацию',
    primaryNavigation: 'Основная навигация',
    send: 'Отправить',
    voice: 'Голосовой ввод',
    cancelRecording: 'Отменить запись',
    openCalendar: 'Открыть календарь',
    resizeColumn: 'Изменить ширину столбца',
    commandPaletteResults: 'Результаты команд',
    clearRange: 'Очистить диапазон',
    clearSelectedValues: 'Очистить выбранные значения',
    decrease: 'Уменьшить',
    increase: 'Увеличить',
    compare: 'Сравнить',
    from: 'С',
    to: 'По',
    selectedCount: (count) => `Выбрано: ${count}`,
  },
  table: {},
  filters: {},
  command: {},
  dates: {},
};

export const builtInKitCopy: Record<KitLocale, KitCopy> = { en: english, ru: russian };

/** The locale's built-in texts with the overrides put over them section by section. */
export function mergeKitCopy(locale: KitLocale, overrides?: KitCopyOverrides): KitCopy {
  const base = builtInKitCopy[locale];
  if (!overrides) return base;
  return {
    common: { ...base.common, ...overrides.common },
    table: { ...base.table, ...overrides.table },
    filters: { ...base.filters, ...overrides.filters },
    command: { ...base.command, ...overrides.command },
    dates: { ...base.dates, ...overrides.dates },
  } as KitCopy;
}
