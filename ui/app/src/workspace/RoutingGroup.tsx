// One channel's routing: the capture source and the output of its translated speech.
import { Flex, Select, Text } from '@velmora/ui';

import type { AudioDevice } from '../bridge';
import { useAppI18n } from '../i18n';
import { deviceItems, routingSelectState } from './routingSelect';
import type { ChannelSettings } from './workspaceSettings';

interface RoutingGroupProps {
  title: string;
  sourceLabel: string;
  outputLabel: string;
  sources: AudioDevice[];
  outputs: AudioDevice[];
  settings: ChannelSettings;
  disabled: boolean;
  onChange: (patch: Partial<ChannelSettings>) => void;
}

function RoutingSelect({
  label,
  devices,
  chosen,
  disabled,
  onChoose,
}: {
  label: string;
  devices: AudioDevice[];
  chosen: string | null;
  disabled: boolean;
  onChoose: (id: string | null) => void;
}) {
  const { app } = useAppI18n();
  const state = routingSelectState(devices, chosen);
  return (
    <Select
      size={2}
      floatingLabel={label}
      items={deviceItems(devices, app.settings.defaultSuffix)}
      value={state.value}
      selectedFallbackLabel={state.unavailable ? app.settings.unavailableDevice : undefined}
      placeholder={app.settings.systemDefault}
      clearable={state.clearable}
      clearLabel={app.settings.useSystemDefault}
      onClear={() => onChoose(null)}
      onValueChange={(value) => onChoose(value)}
      disabled={disabled}
    />
  );
}

export function RoutingGroup({
  title,
  sourceLabel,
  outputLabel,
  sources,
  outputs,
  settings,
  disabled,
  onChange,
}: RoutingGroupProps) {
  return (
    <div className="routing-group">
      <Flex a="center" g={2} className="routing-group-title">
        <Text fw={700} fs="13px">
          {title}
        </Text>
      </Flex>
      <div className="routing-selects">
        <RoutingSelect
          label={sourceLabel}
          devices={sources}
          chosen={settings.inputDeviceId}
          disabled={disabled}
          onChoose={(inputDeviceId) => onChange({ inputDeviceId })}
        />
        <RoutingSelect
          label={outputLabel}
          devices={outputs}
          chosen={settings.outputDeviceId}
          disabled={disabled || settings.mode === 'transcribe'}
          onChoose={(outputDeviceId) => onChange({ outputDeviceId })}
        />
      </div>
    </div>
  );
}
