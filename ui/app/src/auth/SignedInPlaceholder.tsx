// The signed-in screen until the live workspace takes its place: who is signed in, and sign-out,
// which stops every realtime session first.
import { Alert, Button, Card, Stack, Text } from '@velmora/ui';

import { invokeCommand, type AuthProfile } from '../bridge';
import { useAppI18n } from '../i18n';

export interface SignedInPlaceholderProps {
  user: AuthProfile;
  profileName: string;
  signOutPending: boolean;
  signOutError: string | null;
  onSignOut: () => void;
}

export function SignedInPlaceholder({
  user,
  profileName,
  signOutPending,
  signOutError,
  onSignOut,
}: SignedInPlaceholderProps) {
  const { app } = useAppI18n();
  const detail = typeof user.email === 'string' ? user.email : user.username;

  async function signOut() {
    // Sign-out goes ahead whatever the stop answers.
    await invokeCommand('realtime_stop_all').catch(() => undefined);
    onSignOut();
  }

  return (
    <Card className="workspace-placeholder" v="surface" size={4} testId="workspace">
      <Stack g="3">
        {signOutError === null ? null : <Alert tone="danger">{signOutError}</Alert>}
        <Stack g="0" className="account-copy">
          <Text fw={700}>{profileName}</Text>
          {typeof detail === 'string' ? (
            <Text tone="muted" fs={12}>
              {detail}
            </Text>
          ) : null}
        </Stack>
        <Button
          type="button"
          v="surface"
          tone="neutral"
          size={2}
          loading={signOutPending}
          className="sign-out-button"
          onClick={() => void signOut()}
        >
          {app.settings.signOut}
        </Button>
      </Stack>
    </Card>
  );
}
