// The card that offers a signed update found by the native check, with its install button and
// the download's progress.
import { Button, Card, Flex, Stack, Text } from '@velmora/ui';
import { useRef } from 'react';

import { useAppI18n } from '../i18n';
import { useShellRoom } from './useShellRoom';
import type { UpdateOffer } from './useUpdateOffer';

export function UpdateCard({ offer, percent, error, installing, install }: UpdateOffer) {
  const { app, format } = useAppI18n();
  const card = useRef<HTMLElement>(null);
  const shown = offer?.available === true;
  useShellRoom(card, shown);
  if (!shown) return null;
  const status = error ?? (percent === null ? app.auth.updateSigned : format(app.auth.downloading, { percent }));
  return (
    <Card ref={card} className="update-card" v="surface" size={3} aria-live="polite">
      <Flex a="center" g="3">
        <Stack g="1" className="update-copy">
          <Text fw={700}>{format(app.auth.updateReady, { version: offer.version ?? offer.currentVersion })}</Text>
          <Text fs="12px" tone={error ? 'danger' : 'muted'}>
            {status}
          </Text>
        </Stack>
        <Button
          type="button"
          tone="primary"
          v="soft"
          disabled={installing}
          loading={installing}
          onClick={() => void install()}
        >
          {installing ? app.auth.installing : app.auth.install}
        </Button>
      </Flex>
    </Card>
  );
}
