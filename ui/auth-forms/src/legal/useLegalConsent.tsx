// The consent step before a sign-in: goes ahead at once when the stored record already accepts
// every required document, otherwise opens the dialog with one pending action.
import { useCallback, useState, type ReactElement } from 'react';

import {
  CLOSED,
  chosenDocuments,
  planConsentRequest,
  toggleConsentDocument,
  type ConsentAction,
  type ConsentState,
} from './consentState';
import { LegalConsentDialog } from './LegalConsentDialog';
import { readLegalConsentRecord, writeLegalConsentRecord } from './record';
import type { LegalConsentOptions } from './types';

export interface LegalConsent {
  request: (callback: ConsentAction) => void;
  dialog: ReactElement | null;
}

const NONE: ReadonlySet<string> = new Set();

export function useLegalConsent(options: LegalConsentOptions | undefined): LegalConsent {
  const [state, setState] = useState<ConsentState>(CLOSED);

  const request = useCallback(
    (callback: ConsentAction) => {
      const plan = planConsentRequest(options, options ? readLegalConsentRecord(options) : null);
      if (plan.kind === 'proceed') callback(plan.accepted);
      else setState({ status: 'open', pending: callback, selected: plan.selected });
    },
    [options],
  );

  const changeDocument = useCallback(
    (id: string, checked: boolean) => {
      if (!options) return;
      setState((current) =>
        current.status === 'open'
          ? { ...current, selected: toggleConsentDocument(options, current.selected, id, checked) }
          : current,
      );
    },
    [options],
  );

  const confirm = useCallback(() => {
    if (!options || state.status !== 'open') return;
    const chosen = chosenDocuments(options, state.selected);
    writeLegalConsentRecord(options, chosen);
    setState(CLOSED);
    state.pending(chosen);
  }, [options, state]);

  const changeOpen = useCallback((open: boolean) => {
    // Closing any way but confirming drops the pending action: nothing is sent.
    if (!open) setState(CLOSED);
  }, []);

  const dialog = options ? (
    <LegalConsentDialog
      open={state.status === 'open'}
      options={options}
      selectedDocumentIds={state.status === 'open' ? state.selected : NONE}
      onDocumentChange={changeDocument}
      onConfirm={confirm}
      onOpenChange={changeOpen}
    />
  ) : null;

  return { request, dialog };
}
