// How a host places, draws and starts the provider buttons.
import type { ComponentType } from 'react';
import type { StyleProps } from '@velmora/ui';

import type { OAuthProvider } from '../client';

export interface OAuthButtonComponentProps {
  provider: OAuthProvider;
  label: string;
  onClick: () => void;
  disabled: boolean;
}

export type AuthorizeHandler = (
  provider: OAuthProvider,
  clientId: string,
  next: string,
  payload?: Record<string, unknown>,
) => unknown;

/** Starts one provider; the payload travels to the authorize handler. */
export type Authorize = (payload?: Record<string, unknown>) => unknown;

export type OAuthButtonsPlacement = 'before-fields' | 'after-submit' | 'after-links';

export interface OAuthButtonsOptions {
  placement?: OAuthButtonsPlacement;
  direction?: 'row' | 'column' | 'row-reverse' | 'column-reverse';
  align?: StyleProps['a'];
  justify?: StyleProps['j'];
  gap?: StyleProps['g'];
  className?: string;
  buttonComponent?: ComponentType<OAuthButtonComponentProps>;
  buttonComponents?: Partial<Record<OAuthProvider, ComponentType<OAuthButtonComponentProps>>>;
  authorizeHandler?: AuthorizeHandler;
  autoAuthorizeProvider?: OAuthProvider;
  disabled?: boolean;
}
