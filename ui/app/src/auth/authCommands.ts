// The account commands outside the forms package's client contract: browser sign-in, legal
// documents and the account state event.
import { invokeAuthCommand } from '../apiError';
import { listenEvent, type AuthSnapshot, type OAuthProvider, type Unlisten } from '../bridge';

export const authCommands = {
  beginOAuth: (provider: OAuthProvider) => invokeAuthCommand('auth_begin_oauth', { provider }),
  cancelOAuth: () => invokeAuthCommand('auth_cancel_oauth'),
  legalDocuments: (language: string) => invokeAuthCommand('auth_legal_documents', { language }),
  openLegalDocument: (url: string) => invokeAuthCommand('auth_open_legal_document', { url }),
  onChanged: (handler: (snapshot: AuthSnapshot) => void): Promise<Unlisten> =>
    listenEvent('auth:changed', (event) => handler(event.payload)),
};
