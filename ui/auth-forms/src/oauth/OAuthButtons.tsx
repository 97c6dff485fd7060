// The provider buttons: one per allowed provider that has a client identifier. A start goes to
// the host's authorize handler; without one the buttons refuse, and the page never leaves.
import { useEffect, useRef } from 'react';
import { Flex } from '@velmora/ui';

import type { OAuthProvider } from '../client';
import { useAuthFormsCopy } from '../copy/useAuthFormsCopy';
import { OAuthProviderButton } from './OAuthProviderButton';
import type { Authorize, OAuthButtonsOptions } from './oauthOptions';

export interface OAuthButtonsProps extends Omit<OAuthButtonsOptions, 'placement'> {
  providers: readonly OAuthProvider[];
  clientIds: Partial<Record<OAuthProvider, string>>;
  next?: string;
  onAuthorize?: (start: { provider: OAuthProvider; authorize: Authorize }) => void;
}

export function OAuthButtons({
  providers,
  clientIds,
  next = '/overview',
  direction = 'column',
  align,
  justify,
  gap = '2',
  className,
  buttonComponent,
  buttonComponents,
  authorizeHandler,
  autoAuthorizeProvider,
  disabled = false,
  onAuthorize,
}: OAuthButtonsProps) {
  const copy = useAuthFormsCopy();
  const visible = providers.filter((provider) => (clientIds[provider] ?? '').trim() !== '');
  const blocked = disabled || !authorizeHandler;

  const start = (provider: OAuthProvider) => {
    if (!authorizeHandler) return;
    const authorize: Authorize = (payload) => authorizeHandler(provider, clientIds[provider] ?? '', next, payload);
    if (onAuthorize) onAuthorize({ provider, authorize });
    else authorize();
  };
  const startRef = useRef(start);
  startRef.current = start;

  const autoStarted = useRef(false);
  const autoVisible = autoAuthorizeProvider !== undefined && visible.includes(autoAuthorizeProvider);
  useEffect(() => {
    if (autoStarted.current || !autoVisible || blocked || !autoAuthorizeProvider) return;
    autoStarted.current = true;
    startRef.current(autoAuthorizeProvider);
  }, [autoAuthorizeProvider, autoVisible, blocked]);

  if (visible.length === 0) return null;
  return (
    <Flex direction={direction} wrap={direction === 'row'} a={align} j={justify} g={gap} className={className}>
      {visible.map((provider) => {
        const ProviderButton = buttonComponents?.[provider] ?? buttonComponent ?? OAuthProviderButton;
        return (
          <ProviderButton
            key={provider}
            provider={provider}
            label={copy.oauth.signInWith.replaceAll('{provider}', copy.oauth.providers[provider])}
            disabled={blocked}
            onClick={() => {
              if (!blocked) start(provider);
            }}
          />
        );
      })}
    </Flex>
  );
}
