// Each channel's input level, handed from the live view straight to its level bar: a level
// event, many a second while a session runs, renders that bar again and nothing else.
import { createContext, useContext, type Context, type ReactNode } from 'react';

import type { RealtimeChannel } from '../bridge';
import { useAppI18n } from '../i18n';

const LEVELS: Record<RealtimeChannel, Context<number>> = {
  microphone: createContext(0),
  system: createContext(0),
};

export function ChannelLevels({ levels, children }: { levels: Record<RealtimeChannel, number>; children: ReactNode }) {
  const Microphone = LEVELS.microphone.Provider;
  const System = LEVELS.system.Provider;
  return (
    <Microphone value={levels.microphone}>
      <System value={levels.system}>{children}</System>
    </Microphone>
  );
}

/** The level bar: its accessible name says the level in percent, its bar is scaled by it. */
export function ChannelLevel({ channel }: { channel: RealtimeChannel }) {
  const level = useContext(LEVELS[channel]);
  const { app, format } = useAppI18n();
  const label = format(app.channel.inputLevel, { percent: Math.round(level * 100) });
  return (
    <div className="audio-level" role="img" aria-label={label}>
      <span style={{ transform: `scaleX(${level})` }} />
    </div>
  );
}
