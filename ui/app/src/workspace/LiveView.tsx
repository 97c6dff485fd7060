// The Live tab: set-up notices and errors, the two channel panels and the transcript.
import { Alert, Button, Text } from '@velmora/ui';
import { memo, useMemo } from 'react';

import type { AudioDeviceList, RealtimeChannel } from '../bridge';
import { useAppI18n } from '../i18n';
import { ChannelLevels } from './ChannelLevel';
import { ChannelPanel } from './ChannelPanel';
import type { LiveSessionState } from './liveSession';
import { feedbackMessage, findFeedbackConflict, startValidationMessage, type StartValidation } from './startValidation';
import { TranscriptPanel } from './TranscriptPanel';
import type { ChannelSettings, WorkspaceSettings } from './workspaceSettings';

export interface LiveViewProps {
  settings: WorkspaceSettings;
  devices: AudioDeviceList;
  live: LiveSessionState;
  validation: StartValidation;
  keyConfigured: boolean;
  sessionRunning: boolean;
  actionPending: boolean;
  playbackPending: Record<RealtimeChannel, boolean>;
  error: string | null;
  onShowSettings: () => void;
  onChannelChange: (channel: RealtimeChannel, patch: Partial<ChannelSettings>) => void;
  onTogglePlayback: (channel: RealtimeChannel, enabled: boolean) => void;
  onVolumeChange: (channel: RealtimeChannel, volumeDb: number) => void;
  onClearTranscript: () => void;
}

export const LiveView = memo(function LiveView(props: LiveViewProps) {
  const { app } = useAppI18n();
  const { validation, keyConfigured, sessionRunning } = props;
  const conflict = sessionRunning ? findFeedbackConflict(props.settings, props.devices) : null;
  const locked = sessionRunning || props.actionPending;
  const { microphone, system } = props.live.channels;
  const levels = useMemo(
    () => ({ microphone: microphone.level, system: system.level }),
    [microphone.level, system.level],
  );

  const panel = (channel: RealtimeChannel) => (
    <ChannelPanel
      channel={channel}
      settings={props.settings[channel]}
      runtime={props.live.channels[channel]}
      locked={locked}
      playbackLocked={props.actionPending}
      playbackPending={props.playbackPending[channel]}
      onChange={props.onChannelChange}
      onTogglePlayback={props.onTogglePlayback}
      onVolumeChange={props.onVolumeChange}
    />
  );

  return (
    <div className="live-view">
      <div className="live-notices">
        {!sessionRunning && !validation.valid && (
          <div
            className="live-setup-notice"
            role="status"
            data-tone={validation.feedbackRisk || keyConfigured ? 'warning' : 'info'}
          >
            <Text fs="12px">
              {keyConfigured ? startValidationMessage(validation, app.validation) : app.live.openAiKeyRequired}
            </Text>
            <Button type="button" size={1} v="ghost" onClick={props.onShowSettings}>
              {app.common.settings}
            </Button>
          </div>
        )}
        {props.error !== null && (
          <Alert className="live-alert" tone="danger" v="soft">
            {props.error}
          </Alert>
        )}
        {conflict && (
          <Alert className="live-alert" tone="warning" v="soft">
            {feedbackMessage(conflict, app.validation)}
          </Alert>
        )}
      </div>
      <ChannelLevels levels={levels}>
        <div className="channel-grid">
          {panel('microphone')}
          {panel('system')}
        </div>
      </ChannelLevels>
      <TranscriptPanel entries={props.live.transcript} onClear={props.onClearTranscript} />
    </div>
  );
});
