// The default provider button: a soft kit button showing the label.
import { Button } from '@velmora/ui';

import type { OAuthButtonComponentProps } from './oauthOptions';

export function OAuthProviderButton({ label, onClick, disabled }: OAuthButtonComponentProps) {
  return (
    <Button type="button" v="soft" size={3} onClick={onClick} disabled={disabled}>
      {label}
    </Button>
  );
}
