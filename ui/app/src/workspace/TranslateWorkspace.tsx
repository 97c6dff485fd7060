// The signed-in workspace: the Live and Settings tabs and the session button.
import { Button, Tabs } from '@velmora/ui';
import { useCallback, useMemo } from 'react';
import { LuPlay, LuRadio, LuSettings, LuSquare } from 'react-icons/lu';

import type { AuthProfile } from '../bridge';
import { describeError } from '../describeError';
import { LanguageMenu, useAppI18n } from '../i18n';
import { LiveView } from './LiveView';
import { SettingsView } from './SettingsView';
import { validateStart } from './startValidation';
import { useTranslateWorkspace, type WorkspaceTab } from './useTranslateWorkspace';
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
  const { settings, devices, keyConfigured, sessionRunning, actionPending, setTab, signOutAfterStop } = workspace;
  const validation = useMemo(() => validateStart(settings, devices, keyConfigured), [settings, devices, keyConfigured]);
  const showSettings = useCallback(() => setTab('settings'), [setTab]);
  const signOut = useCallback(() => void signOutAfterStop(onSignOut), [signOutAfterStop, onSignOut]);
  const loading = workspace.devicesLoading || workspace.keyLoading;

  return (
    <div className="translate-workspace" data-testid="workspace">
      <Tabs.Root
        value={workspace.tab}
        onValueChange={(value) => setTab(value as WorkspaceTab)}
        className="workspace-tabs"
      >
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
            {(workspace.tab === 'live' || sessionRunning) && (
              <Button
                type="button"
                size={2}
                className="session-button"
                testId="session-toggle"
                tone={sessionRunning ? 'neutral' : 'primary'}
                v={sessionRunning ? 'surface' : 'soft'}
                leftIcon={sessionRunning ? <LuSquare size={14} /> : <LuPlay size={15} />}
                loading={actionPending}
                disabled={loading || (!sessionRunning && !validation.valid)}
                onClick={() => void (sessionRunning ? workspace.stop() : workspace.start())}
              >
                {sessionRunning ? app.workspace.stop : app.workspace.start}
              </Button>
            )}
          </div>
        </div>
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
