// The workspace's navigation: the Live and Settings tabs, the language menu and the session
// button. Memoised: the live session's events do not reach it.
import { Button, Tabs } from '@velmora/ui';
import { memo } from 'react';
import { LuPlay, LuRadio, LuSettings, LuSquare } from 'react-icons/lu';

import { LanguageMenu, useAppI18n } from '../i18n';
import type { WorkspaceTab } from './useTranslateWorkspace';

export interface WorkspaceNavigationProps {
  tab: WorkspaceTab;
  sessionRunning: boolean;
  actionPending: boolean;
  startDisabled: boolean;
  onToggleSession: () => void;
}

export const WorkspaceNavigation = memo(function WorkspaceNavigation({
  tab,
  sessionRunning,
  actionPending,
  startDisabled,
  onToggleSession,
}: WorkspaceNavigationProps) {
  const { app } = useAppI18n();
  return (
    <div className="workspace-navigation">
      <div className="workspace-navigation-primary">
        <Tabs.List aria-label={app.workspace.sections}>
          <Tabs.Trigger value="live" icon={<LuRadio size={15} />}>
            {app.workspace.live}
          </Tabs.Trigger>
          <Tabs.Trigger value="settings" icon={<LuSettings size={15} />}>
            {app.workspace.settings}
          </Tabs.Trigger>
        </Tabs.List>
        <LanguageMenu />
      </div>
      <div className="workspace-navigation-actions">
        {(tab === 'live' || sessionRunning) && (
          <Button
            type="button"
            size={2}
            className="session-button"
            testId="session-toggle"
            tone={sessionRunning ? 'neutral' : 'primary'}
            v={sessionRunning ? 'surface' : 'soft'}
            leftIcon={sessionRunning ? <LuSquare size={14} /> : <LuPlay size={15} />}
            loading={actionPending}
            disabled={startDisabled}
            onClick={onToggleSession}
          >
            {sessionRunning ? app.workspace.stop : app.workspace.start}
          </Button>
        )}
      </div>
    </div>
  );
});
