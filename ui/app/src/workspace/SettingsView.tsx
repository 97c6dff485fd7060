// The Settings tab: the OpenAI key, the audio routing of both channels and the account.
import {
  Alert,
  Avatar,
  Badge,
  Button,
  Field,
  Flex,
  IconButton,
  ScrollArea,
  Section,
  Stack,
  Text,
  TextField,
  Tooltip,
} from '@velmora/ui';
import { memo, useState, type FormEvent } from 'react';
import { LuAudioLines, LuKeyRound, LuRefreshCw, LuShieldCheck } from 'react-icons/lu';

import type { AudioDeviceList, AuthProfile, RealtimeChannel } from '../bridge';
import { useAppI18n } from '../i18n';
import { apiKeyFaultText, checkApiKeyInput } from './apiKeyInput';
import { RoutingGroup } from './RoutingGroup';
import { SettingsHeading } from './SettingsHeading';
import { feedbackMessage, findFeedbackConflict } from './startValidation';
import type { ChannelSettings, WorkspaceSettings } from './workspaceSettings';

export interface SettingsViewProps {
  user: AuthProfile;
  profileName: string;
  settings: WorkspaceSettings;
  devices: AudioDeviceList;
  devicesLoading: boolean;
  devicesError: string | null;
  keyConfigured: boolean;
  keyLoading: boolean;
  locked: boolean;
  signOutPending: boolean;
  signOutError: string | null;
  describe: (error: unknown) => string;
  onChannelChange: (channel: RealtimeChannel, patch: Partial<ChannelSettings>) => void;
  onRefreshDevices: () => void;
  onSaveKey: (apiKey: string) => Promise<void>;
  onRemoveKey: () => Promise<void>;
  onSignOut: () => void;
}

type KeyAction = 'save' | 'delete' | null;

function KeySection({
  configured,
  loading,
  describe,
  onSave,
  onRemove,
}: {
  configured: boolean;
  loading: boolean;
  describe: (error: unknown) => string;
  onSave: (apiKey: string) => Promise<void>;
  onRemove: () => Promise<void>;
}) {
  const { app } = useAppI18n();
  const [input, setInput] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [action, setAction] = useState<KeyAction>(null);

  const run = async (next: Exclude<KeyAction, null>, call: () => Promise<void>) => {
    setAction(next);
    setError(null);
    try {
      await call();
      setInput('');
    } catch (failure) {
      setError(describe(failure));
    } finally {
      setAction(null);
    }
  };

  const save = (event: FormEvent) => {
    event.preventDefault();
    const fault = checkApiKeyInput(input);
    if (fault) {
      setError(apiKeyFaultText(fault, app.validation));
      return;
    }
    void run('save', () => onSave(input.trim()));
  };

  const badgeText = loading ? app.settings.checking : configured ? app.settings.configured : app.settings.notConfigured;
  return (
    <Section className="settings-section" p={4} g={3} sectionOpacity={0.72}>
      <SettingsHeading
        icon={<LuKeyRound size={18} />}
        title={app.settings.openAiKey}
        help={app.settings.openAiKeyHelp}
        action={
          <Badge v="soft" size={1} tone={configured ? 'primary' : 'neutral'}>
            {badgeText}
          </Badge>
        }
      />
      <form className="key-editor-row" onSubmit={save}>
        <Field className="key-editor-field" error={error ?? undefined}>
          <TextField
            type="password"
            aria-label={configured ? app.settings.replaceKeyAria : app.settings.keyAria}
            autoComplete="off"
            spellCheck={false}
            placeholder={configured ? app.settings.replaceKeyPlaceholder : app.settings.keyPlaceholder}
            disabled={action !== null}
            leftSlot={<LuShieldCheck size={15} />}
            value={input}
            onChange={(event) => {
              setInput(event.target.value);
              setError(null);
            }}
          />
        </Field>
        <Button
          type="submit"
          tone="primary"
          v="soft"
          size={2}
          loading={action === 'save'}
          disabled={input.trim() === '' || action !== null}
        >
          {configured ? app.settings.replaceKey : app.settings.saveKey}
        </Button>
        {configured && (
          <Button
            type="button"
            tone="danger"
            v="ghost"
            size={2}
            loading={action === 'delete'}
            disabled={action !== null}
            onClick={() => void run('delete', onRemove)}
          >
            {app.settings.removeKey}
          </Button>
        )}
      </form>
    </Section>
  );
}

function profileContact(user: AuthProfile): string | null {
  const email = user.email;
  if (typeof email === 'string' && email !== '') return email;
  const username = user.username;
  return typeof username === 'string' && username !== '' ? username : null;
}

export const SettingsView = memo(function SettingsView(props: SettingsViewProps) {
  const { app } = useAppI18n();
  const { settings, devices, locked, devicesLoading } = props;
  const conflict = findFeedbackConflict(settings, devices);
  const routingDisabled = locked || devicesLoading;
  const contact = profileContact(props.user);

  return (
    <ScrollArea className="settings-scroll" scrollbars="vertical" highlights highlightH={36} highlightColor="#000000">
      <div className="settings-content">
        <KeySection
          configured={props.keyConfigured}
          loading={props.keyLoading}
          describe={props.describe}
          onSave={props.onSaveKey}
          onRemove={props.onRemoveKey}
        />
        <Section className="settings-section" p={4} g={3} sectionOpacity={0.72}>
          <SettingsHeading
            icon={<LuAudioLines size={18} />}
            title={app.settings.audioRouting}
            help={app.settings.audioRoutingHelp}
            action={
              <Tooltip content={app.settings.refreshDevices}>
                <IconButton
                  aria-label={app.settings.refreshDevices}
                  v="ghost"
                  size={2}
                  loading={devicesLoading}
                  disabled={locked}
                  onClick={props.onRefreshDevices}
                >
                  <LuRefreshCw size={16} />
                </IconButton>
              </Tooltip>
            }
          />
          {locked && (
            <Alert tone="info" v="soft">
              {app.settings.stopBeforeRouting}
            </Alert>
          )}
          {props.devicesError !== null && (
            <Alert
              tone="danger"
              v="soft"
              action={
                <Button size={1} v="surface" loading={devicesLoading} onClick={props.onRefreshDevices}>
                  {app.common.retry}
                </Button>
              }
            >
              {props.devicesError}
            </Alert>
          )}
          {conflict && (
            <Alert tone="warning" v="soft" title={app.settings.feedbackBlocked}>
              {feedbackMessage(conflict, app.validation)}
            </Alert>
          )}
          <div className="routing-groups">
            <RoutingGroup
              title={app.channel.microphone}
              sourceLabel={app.settings.microphoneInput}
              outputLabel={app.settings.translatedOutput}
              sources={devices.inputs}
              outputs={devices.outputs}
              settings={settings.microphone}
              disabled={routingDisabled}
              onChange={(patch) => props.onChannelChange('microphone', patch)}
            />
            <RoutingGroup
              title={app.channel.system}
              sourceLabel={app.settings.systemCapture}
              outputLabel={app.settings.translatedOutput}
              sources={devices.systemSources}
              outputs={devices.outputs}
              settings={settings.system}
              disabled={routingDisabled}
              onChange={(patch) => props.onChannelChange('system', patch)}
            />
          </div>
        </Section>
        <Section className="settings-section account-section" p={3} g={2} sectionOpacity={0.72}>
          {props.signOutError !== null && <Alert tone="danger">{props.signOutError}</Alert>}
          <Flex a="center" g={3}>
            <Avatar size={4} fallback={props.profileName.charAt(0).toUpperCase()} />
            <Stack g={0} className="account-copy">
              <Text fw={700}>{props.profileName}</Text>
              {contact !== null && (
                <Text fs="12px" tone="muted">
                  {contact}
                </Text>
              )}
            </Stack>
            <Button
              type="button"
              v="surface"
              tone="neutral"
              size={2}
              loading={props.signOutPending}
              className="sign-out-button"
              onClick={props.onSignOut}
            >
              {app.settings.signOut}
            </Button>
          </Flex>
        </Section>
      </div>
    </ScrollArea>
  );
});
