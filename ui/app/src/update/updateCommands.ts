// The page's side of signed updates: the install command and the three update events.
import { invokeCommand, listenEvent, type UpdateCheckResult, type UpdateProgress, type Unlisten } from '../bridge';

export const updateCommands = {
  install: () => invokeCommand('install_app_update'),
  onAvailable: (handler: (offer: UpdateCheckResult) => void): Promise<Unlisten> =>
    listenEvent('update:available', (event) => handler(event.payload)),
  onProgress: (handler: (progress: UpdateProgress) => void): Promise<Unlisten> =>
    listenEvent('update:progress', (event) => handler(event.payload)),
  onError: (handler: (message: string) => void): Promise<Unlisten> =>
    listenEvent('update:error', (event) => handler(event.payload)),
};
