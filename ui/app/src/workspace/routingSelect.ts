// What a routing select (a channel's source or output) shows for a device list and a choice.
import type { AudioDevice } from '../bridge';
import { resolveDevice } from './startValidation';

export interface DeviceItem {
  value: string;
  label: string;
  searchText: string;
}

export function deviceItems(list: readonly AudioDevice[], defaultSuffix: string): DeviceItem[] {
  return list.map((device) => ({
    value: device.id,
    label: device.isDefault ? `${device.name} · ${defaultSuffix}` : device.name,
    searchText: device.name,
  }));
}

export interface RoutingSelectState {
  /** The device id the select shows: the choice, else the device that would be used. */
  value: string | null;
  /** A chosen device that is no longer listed. */
  unavailable: boolean;
  /** Only a choice can be cleared back to the system default. */
  clearable: boolean;
}

export function routingSelectState(list: readonly AudioDevice[], chosenId: string | null): RoutingSelectState {
  if (chosenId) {
    return { value: chosenId, unavailable: !list.some((device) => device.id === chosenId), clearable: true };
  }
  return { value: resolveDevice(list, null)?.id ?? null, unavailable: false, clearable: false };
}
