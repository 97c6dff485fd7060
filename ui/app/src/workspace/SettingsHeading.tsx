// The heading of a settings section: icon tile, title with its help, and an optional action.
import { Flex, Text } from '@velmora/ui';
import type { ReactNode } from 'react';

import { useAppI18n } from '../i18n';
import { ContextInfo } from './ContextInfo';

export function SettingsHeading({
  icon,
  title,
  help,
  action,
}: {
  icon: ReactNode;
  title: string;
  help: string;
  action?: ReactNode;
}) {
  const { app, format } = useAppI18n();
  return (
    <Flex a="center" g={2} className="settings-heading">
      <span className="settings-heading-icon" aria-hidden="true">
        {icon}
      </span>
      <Flex a="center" g={1} className="settings-heading-copy">
        <Text fw={760}>{title}</Text>
        <ContextInfo label={format(app.common.about, { title })} help={help} />
      </Flex>
      {action !== undefined && <div className="settings-heading-action">{action}</div>}
    </Flex>
  );
}
