// The texts the application puts over the UI kit's own, English and Russian written out.

export const uiTextsEn = {
  common: {
    clear: 'Clear',
    close: 'Close',
    retry: 'Retry',
    loading: 'Loading',
    noOptions: 'No options',
    selectValue: 'Not selected',
    clearSelectedValues: 'Clear selected values',
    details: 'Details',
    scrollTabsLeft: 'Scroll tabs left',
    scrollTabsRight: 'Scroll tabs right',
  },
};

export type UiTexts = typeof uiTextsEn;

export const uiTextsRu: UiTexts = {
  common: {
    clear: 'Очистить',
    close: 'Закрыть',
    retry: 'Повторить',
    loading: 'Загрузка',
    noOptions: 'Нет вариантов',
    selectValue: 'Не выбрано',
    clearSelectedValues: 'Очистить выбранные значения',
    details: 'Подробности',
    scrollTabsLeft: 'Прокрутить вкладки влево',
    scrollTabsRight: 'Прокрутить вкладки вправо',
  },
};
