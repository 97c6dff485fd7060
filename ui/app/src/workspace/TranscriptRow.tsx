// One utterance of the transcript: who spoke, when, the speech as heard and its translation.
import { Badge, Flex, Text } from '@velmora/ui';
import { memo } from 'react';

import { useAppI18n } from '../i18n';
import { isEntryPartial, type TranscriptEntry } from './liveSession';

const timeFormats = new Map<string, Intl.DateTimeFormat>();

function timeFormat(locale: string): Intl.DateTimeFormat {
  let format = timeFormats.get(locale);
  if (!format) {
    format = new Intl.DateTimeFormat(locale, { hour: '2-digit', minute: '2-digit', second: '2-digit' });
    timeFormats.set(locale, format);
  }
  return format;
}

export const TranscriptRow = memo(function TranscriptRow({ entry }: { entry: TranscriptEntry }) {
  const { app, locale } = useAppI18n();
  const partial = isEntryPartial(entry);
  const microphone = entry.channel === 'microphone';
  return (
    <article className={partial ? 'transcript-row is-partial' : 'transcript-row'}>
      <Flex a="center" g={2} className="transcript-meta">
        <Badge size={1} v="soft" tone={microphone ? 'primary' : 'neutral'}>
          {microphone ? app.transcript.you : app.transcript.system}
        </Badge>
        <Text tone="muted" fs="10px">
          {timeFormat(locale).format(entry.createdAt)}
        </Text>
        {partial && (
          <Text fs="10px" tone="primary" className="live-word">
            {app.transcript.live}
          </Text>
        )}
      </Flex>
      {/* Each text takes the direction of its own first strong letter, whatever the interface's. */}
      {entry.inputText !== '' && (
        <Text className="transcript-original" dir="auto">
          {entry.inputText}
        </Text>
      )}
      {entry.outputText !== '' && (
        <Text className="transcript-translation" tone="primary" dir="auto">
          {entry.outputText}
        </Text>
      )}
    </article>
  );
});
