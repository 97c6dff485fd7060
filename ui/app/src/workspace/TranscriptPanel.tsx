// The session transcript: a toolbar with the count, copy and clear, and the scrolling list.
import { Badge, CopyIconButton, EmptyState, Flex, IconButton, ScrollArea, Stack, Text, Tooltip } from '@velmora/ui';
import { useEffect, useRef } from 'react';
import { LuMessageSquare, LuTrash2 } from 'react-icons/lu';

import { useAppI18n } from '../i18n';
import { ContextInfo } from './ContextInfo';
import { transcriptExportText, type TranscriptEntry } from './liveSession';
import { TranscriptRow } from './TranscriptRow';
import { useFollowEnd } from './useFollowEnd';

export function TranscriptPanel({ entries, onClear }: { entries: TranscriptEntry[]; onClear: () => void }) {
  const { app } = useAppI18n();
  const texts = app.transcript;
  const viewport = useRef<HTMLDivElement | null>(null);
  const exportText = transcriptExportText(entries, texts);
  useFollowEnd(viewport);

  useEffect(() => {
    const element = viewport.current;
    element?.scrollTo?.({ top: element.scrollHeight, behavior: 'smooth' });
  }, [entries]);

  return (
    <section className="transcript-panel" aria-labelledby="transcript-title">
      <Flex a="center" g={2} className="transcript-toolbar">
        <LuMessageSquare size={17} aria-hidden="true" />
        <Text id="transcript-title" fw={760}>
          {texts.title}
        </Text>
        <ContextInfo label={texts.about} help={texts.help} />
        <Badge v="soft" size={1} tone="neutral">
          {entries.length}
        </Badge>
        <span className="toolbar-spacer" />
        <Tooltip content={texts.copy}>
          <CopyIconButton
            text={exportText}
            label={texts.copy}
            successMessage={texts.copied}
            errorMessage={texts.copyFailed}
            v="ghost"
            size={2}
            disabled={exportText === ''}
          />
        </Tooltip>
        <Tooltip content={texts.clear}>
          <IconButton
            aria-label={texts.clear}
            v="ghost"
            tone="neutral"
            size={2}
            disabled={entries.length === 0}
            onClick={onClear}
          >
            <LuTrash2 size={15} />
          </IconButton>
        </Tooltip>
      </Flex>
      <ScrollArea
        ref={viewport}
        className="transcript-scroll"
        scrollbars="vertical"
        type="auto"
        highlights
        highlightH={30}
        highlightColor="#070707"
        // The keyboard reads back through the transcript: the focused viewport scrolls with the
        // arrows, Page Up and Down, Home and End.
        viewportProps={{ tabIndex: 0, role: 'group', 'aria-labelledby': 'transcript-title' }}
      >
        {entries.length === 0 ? (
          <EmptyState
            className="transcript-empty"
            v="ghost"
            compact
            icon={<LuMessageSquare size={18} />}
            title={texts.empty}
          />
        ) : (
          <Stack g={1} className="transcript-list" aria-live="polite">
            {entries.map((entry) => (
              <TranscriptRow key={entry.id} entry={entry} />
            ))}
          </Stack>
        )}
      </ScrollArea>
    </section>
  );
}
