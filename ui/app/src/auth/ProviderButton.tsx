// A browser sign-in button: the provider's brand mark in a round button, named by its label.
import { Tooltip, IconButton } from '@velmora/ui';
import type { ComponentType } from 'react';
import { FaGithub, FaYandex } from 'react-icons/fa';
import { FcGoogle } from 'react-icons/fc';

import type { OAuthProvider } from '../bridge';

const BRAND_MARKS: Record<OAuthProvider, ComponentType<{ size?: number; 'aria-hidden'?: boolean }>> = {
  google: FcGoogle,
  github: FaGithub,
  yandex: FaYandex,
};

export interface ProviderButtonProps {
  provider: OAuthProvider;
  label: string;
  onClick: () => void;
  disabled?: boolean;
}

export function ProviderButton({ provider, label, onClick, disabled }: ProviderButtonProps) {
  const Mark = BRAND_MARKS[provider];
  return (
    <Tooltip content={label}>
      <IconButton
        type="button"
        v="soft"
        tone="neutral"
        size={3}
        round
        aria-label={label}
        testId={`auth-oauth-${provider}`}
        onClick={onClick}
        disabled={disabled}
        icon={<Mark size={20} aria-hidden />}
      />
    </Tooltip>
  );
}
