// One channel's panel in the live view: title, status, on/off, input level, mode, target
// language and playback.
import { Badge, Flex, Section, SegmentedControl, Select, Switch, Text, type ToneProp } from '@velmora/ui';
import { memo } from 'react';
import { LuMic, LuMonitor } from 'react-icons/lu';

import type { RealtimeChannel, RealtimeMode, RealtimeStatus } from '../bridge';
import { useAppI18n, type AppTexts } from '../i18n';
import { ChannelLevel } from './ChannelLevel';
import { ContextInfo } from './ContextInfo';
import type { ChannelRuntime } from './liveSession';
import { PlaybackVolumeControl } from './PlaybackVolumeControl';
import { targetLanguageItems } from './targetLanguages';
import type { ChannelSettings } from './workspaceSettings';

export interface ChannelPanelProps {
  channel: RealtimeChannel;
  settings: ChannelSettings;
  runtime: ChannelRuntime;
  locked: boolean;
  playbackLocked: boolean;
  playbackPending: boolean;
  onChange: (channel: RealtimeChannel, patch: Partial<ChannelSettings>) => void;
  onTogglePlayback: (channel: RealtimeChannel, enabled: boolean) => void;
  onVolumeChange: (channel: RealtimeChannel, volumeDb: number) => void;
}

function statusBadge(status: RealtimeStatus, texts: AppTexts['channel']): { label: string; tone: ToneProp } | null {
  switch (status) {
    case 'idle':
      return null;
    case 'starting':
      return { label: texts.starting, tone: 'info' };
    case 'listening':
      return { label: texts.live, tone: 'info' };
    case 'stopping':
      return { label: texts.stopping, tone: 'neutral' };
    case 'error':
      return { label: texts.error, tone: 'danger' };
  }
}

/** Props alike but for the runtime's level, which reaches the level bar on its own. */
function sameButLevel(before: ChannelPanelProps, after: ChannelPanelProps): boolean {
  const keys = Object.keys(after) as (keyof ChannelPanelProps)[];
  return keys.every((key) =>
    key === 'runtime'
      ? before.runtime.status === after.runtime.status && before.runtime.error === after.runtime.error
      : Object.is(before[key], after[key]),
  );
}

export const ChannelPanel = memo(function ChannelPanel(props: ChannelPanelProps) {
  const { channel, settings, runtime, locked } = props;
  const { app, locale } = useAppI18n();
  const texts = app.channel;
  const microphone = channel === 'microphone';
  const badge = statusBadge(runtime.status, texts);
  const translating = settings.mode === 'translate';
  const playbackOn = translating && settings.playbackEnabled;
  const tooltip = !translating ? texts.playbackTranslateOnly : playbackOn ? texts.mutePlayback : texts.playPlayback;

  return (
    <Section
      className={settings.enabled ? 'channel-panel' : 'channel-panel is-disabled'}
      p={3}
      g={3}
      sectionOpacity={0.78}
      testId={`channel-${channel}`}
    >
      <Flex a="center" g={2} className="channel-heading">
        <span className="channel-icon" aria-hidden="true">
          {microphone ? <LuMic size={18} /> : <LuMonitor size={18} />}
        </span>
        <Flex a="center" g={1} className="channel-title-copy">
          <Text fw={760}>{microphone ? texts.microphone : texts.system}</Text>
          <ContextInfo
            label={microphone ? texts.microphoneAbout : texts.systemAbout}
            help={microphone ? texts.microphoneHelp : texts.systemHelp}
          />
        </Flex>
        {badge && (
          <Badge v="soft" size={1} tone={badge.tone} className="channel-status">
            {badge.label}
          </Badge>
        )}
        <Switch
          checked={settings.enabled}
          disabled={locked}
          aria-label={microphone ? texts.microphoneAria : texts.systemAria}
          onCheckedChange={(enabled) => props.onChange(channel, { enabled })}
        />
      </Flex>
      <ChannelLevel channel={channel} />
      <div className="channel-controls-row">
        <SegmentedControl
          items={[
            { value: 'transcribe', label: texts.transcribe, disabled: locked },
            { value: 'translate', label: texts.translate, disabled: locked },
          ]}
          value={settings.mode}
          onValueChange={(mode) => props.onChange(channel, { mode: mode as RealtimeMode })}
          size={2}
          className="channel-mode"
          testId={`${channel}-mode`}
        />
        <Select
          className="channel-language"
          items={targetLanguageItems(locale)}
          value={settings.targetLanguage}
          floatingLabel={texts.language}
          size={2}
          disabled={locked || !translating}
          testId={`${channel}-language`}
          onValueChange={(targetLanguage) => {
            if (targetLanguage) props.onChange(channel, { targetLanguage });
          }}
        />
        <PlaybackVolumeControl
          playbackOn={playbackOn}
          pending={props.playbackPending}
          disabled={!settings.enabled || !translating || props.playbackLocked}
          volumeDb={settings.playbackVolumeDb}
          tooltip={tooltip}
          toggleLabel={playbackOn ? texts.disablePlayback : texts.enablePlayback}
          volumeLabel={texts.playbackVolume}
          onToggle={(enabled) => props.onTogglePlayback(channel, enabled)}
          onVolumeChange={(volumeDb) => props.onVolumeChange(channel, volumeDb)}
          testId={`${channel}-playback`}
        />
      </div>
      {runtime.error !== null && (
        <Text fs="11px" tone="danger" role="alert" className="channel-error">
          {app.validation.realtimeFailed}
        </Text>
      )}
    </Section>
  );
}, sameButLevel);
