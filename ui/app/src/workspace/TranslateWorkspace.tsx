// The signed-in workspace: the Live and Settings tabs and the session button.
import { Tabs } from '@velmora/ui';
import { useCallback, useMemo } from 'react';

import type { AuthProfile } from '../bridge';
import { describeError } from '../describeError';
import { useAppI18n } from '../i18n';
import { LiveView } from './LiveView';
import { SettingsView } from './SettingsView';
import { validateStart } from './startValidation';
import { useTranslateWorkspace, type WorkspaceTab } from './useTranslateWorkspace';
import { WorkspaceNavigation } from './WorkspaceNavigation';
import './workspace.css';

export interface TranslateWorkspaceProps {
  user: AuthProfile;
  profileName: string;
  signOutPending: boolean;
  signOutError: string | null;
  onSignOut: () => void;
}

export function TranslateWorkspace({
  user,
  profileName,
  signOutPending,
  signOutError,
  onSignOut,
}: TranslateWorkspaceProps) {
  const { app, auth } = useAppI18n();
  const describe = useCallback((error: unknown) => describeError(error, app.common, auth), [app.common, auth]);
  const workspace = useTranslateWorkspace(describe);
  const { settings, devices, keyConfigured, sessionRunning, actionPending, setTab, start, stop, signOutAfterStop } =
    workspace;
  const validation = useMemo(() => validateStart(settings, devices, keyConfigured), [settings, devices, keyConfigured]);
  const showSettings = useCallback(() => setTab('settings'), [setTab]);
  const signOut = useCallback(() => void signOutAfterStop(onSignOut), [signOutAfterStop, onSignOut]);
  const changeTab = useCallback((value: string) => setTab(value as WorkspaceTab), [setTab]);
  const toggleSession = useCallback(() => void (sessionRunning ? stop() : start()), [sessionRunning, start, stop]);
  const loading = workspace.devicesLoading || workspace.keyLoading;

  return (
    <div className="translate-workspace" data-testid="workspace">
      <Tabs.Root value={workspace.tab} onValueChange={changeTab} className="workspace-tabs">
        <WorkspaceNavigation
          tab={workspace.tab}
          sessionRunning={sessionRunning}
          actionPending={actionPending}
          startDisabled={loading || (!sessionRunning && !validation.valid)}
          onToggleSession={toggleSession}
        />
        <div className="workspace-tab-panels">
          <Tabs.Content value="live" className="workspace-tab-panel">
            <LiveView
              settings={settings}
              devices={devices}
              live={workspace.live}
              validation={validation}
              keyConfigured={keyConfigured}
              sessionRunning={sessionRunning}
              actionPending={actionPending}
              playbackPending={workspace.playbackPending}
              error={workspace.error}
              onShowSettings={showSettings}
              onChannelChange={workspace.changeChannel}
              onTogglePlayback={workspace.togglePlayback}
              onVolumeChange={workspace.changeVolume}
              onClearTranscript={workspace.clearTranscript}
            />
          </Tabs.Content>
          <Tabs.Content value="settings" className="workspace-tab-panel">
            <SettingsView
              user={user}
              profileName={profileName}
              settings={settings}
              devices={devices}
              devicesLoading={workspace.devicesLoading}
              devicesError={workspace.devicesError}
              keyConfigured={keyConfigured}
              keyLoading={workspace.keyLoading}
              locked={sessionRunning || actionPending}
              signOutPending={signOutPending}
              signOutError={signOutError}
              describe={describe}
              onChannelChange={workspace.changeChannel}
              onRefreshDevices={workspace.refreshDevices}
              onSaveKey={workspace.saveKey}
              onRemoveKey={workspace.removeKey}
              onSignOut={signOut}
            />
          </Tabs.Content>
        </div>
      </Tabs.Root>
    </div>
  );
}
