// The top-level screen: restores the session, then shows the sign-in card or the signed-in
// workspace. It also hears "auth:changed" and hands legal-page links to the native side.
import { useQueryClient } from '@tanstack/react-query';
import { isApiErrorShape, useCurrentUser } from '@velmora/auth-forms';
import { Spinner, Text } from '@velmora/ui';
import { useCallback } from 'react';

import type { AuthProfile, AuthSnapshot } from '../bridge';
import { describeError } from '../describeError';
import { useAppI18n } from '../i18n';
import { UpdateCard } from '../update/UpdateCard';
import { useUpdateOffer } from '../update/useUpdateOffer';
import { TranslateWorkspace } from '../workspace/TranslateWorkspace';
import { applyAuthSnapshot } from './applyAuthSnapshot';
import { AuthCard } from './AuthCard';
import { profileDisplayName } from './profileDisplayName';
import { useAuthChanged } from './useAuthChanged';
import { useBrowserSignIn } from './useBrowserSignIn';
import { useLegalLinks } from './useLegalLinks';
import { useSignOut } from './useSignOut';

export function AppShell() {
  const { app, auth, locale } = useAppI18n();
  const queryClient = useQueryClient();
  const currentUser = useCurrentUser();
  const signOut = useSignOut();

  const describe = useCallback((error: unknown) => describeError(error, app.common, auth), [app.common, auth]);
  const signIn = useBrowserSignIn(describe);
  const { setPendingProvider, setCardError } = signIn;

  const onAuthChanged = useCallback(
    (snapshot: AuthSnapshot) => {
      applyAuthSnapshot(queryClient, snapshot);
      if (snapshot.phase === 'authenticated' && snapshot.profile) {
        setPendingProvider(null);
        setCardError(null);
      } else if (snapshot.phase === 'signedOut') {
        setPendingProvider(null);
      } else if (snapshot.phase === 'error') {
        setPendingProvider(null);
        setCardError(app.common.genericError);
      }
    },
    // The language is a dependency so that a change registers the listener anew.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the body does not read it
    [queryClient, setPendingProvider, setCardError, app.common.genericError, locale],
  );
  useAuthChanged(onAuthChanged);

  const onLegalLinkError = useCallback(
    (error: unknown) => setCardError(describe(error)),
    // As above: a change of language registers the listener anew.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the body does not read it
    [setCardError, describe, locale],
  );
  useLegalLinks(onLegalLinkError);

  const update = useUpdateOffer(app.common.genericError, describe);
  const { mutate: mutateSignOut } = signOut;
  const startSignOut = useCallback(() => mutateSignOut(), [mutateSignOut]);

  const loading = currentUser.data === undefined && currentUser.isLoading;
  // The forms package keeps the profile as a plain record; it is the native side's JSON object.
  const profile = (currentUser.data ?? null) as AuthProfile | null;
  const signedIn = !loading && profile !== null;
  const userError =
    currentUser.isError && !(isApiErrorShape(currentUser.error) && currentUser.error.code === 'not_authenticated')
      ? describe(currentUser.error)
      : null;

  return (
    <main className={signedIn ? 'app-shell is-authenticated' : 'app-shell'}>
      <div className="square-grid" aria-hidden="true" />
      <div className="ambient ambient-violet" aria-hidden="true" />
      <section className={signedIn ? 'center-stage workspace-stage' : 'center-stage'}>
        {loading ? (
          <div className="loading-state" role="status" aria-live="polite">
            <Spinner size={3} />
            <Text tone="muted" className="loading-label">
              {app.auth.restoring}
            </Text>
          </div>
        ) : signedIn ? (
          <TranslateWorkspace
            user={profile}
            profileName={profileDisplayName(profile, app.common.profileFallback)}
            signOutPending={signOut.isPending}
            signOutError={signOut.isError ? describe(signOut.error) : null}
            onSignOut={startSignOut}
          />
        ) : (
          <AuthCard signIn={signIn} userError={userError} />
        )}
      </section>
      <UpdateCard {...update} />
      {signedIn ? null : (
        <footer>
          <Text tone="muted" fs={10}>
            {app.auth.privateByDesign}
          </Text>
          <span aria-hidden="true">•</span>
          <Text tone="muted" fs={10}>
            {app.auth.nativeSecureStorage}
          </Text>
        </footer>
      )}
    </main>
  );
}
