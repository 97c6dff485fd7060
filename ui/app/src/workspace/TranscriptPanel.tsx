// The session transcript: a toolbar with the count, copy and clear, and the scrolling list.
import { EmptyState, ScrollArea, Stack } from '@velmora/ui';
import { memo, useCallback, useEffect, useLayoutEffect, useRef } from 'react';
import { LuMessageSquare } from 'react-icons/lu';

import { useAppI18n } from '../i18n';
import { hasExportText, transcriptExportText, type TranscriptEntry } from './liveSession';
import { TranscriptBlock, transcriptBlocks } from './TranscriptBlock';
import { TranscriptToolbar } from './TranscriptToolbar';
import { useFollowEnd } from './useFollowEnd';

export const TranscriptPanel = memo(function TranscriptPanel({
  entries,
  onClear,
}: {
  entries: TranscriptEntry[];
  onClear: () => void;
}) {
  const { app } = useAppI18n();
  const texts = app.transcript;
  const viewport = useRef<HTMLDivElement | null>(null);
  const latest = useRef(entries);
  const scrollFrame = useRef(0);
  useFollowEnd(viewport);

  useLayoutEffect(() => {
    latest.current = entries;
  }, [entries]);
  const exportText = useCallback(() => transcriptExportText(latest.current, texts), [texts]);

  // To the bottom once per frame, however many events arrived since the last one, whether or not
  // the reader is at the end. useFollowEnd is the other path to the end: it keeps the reader
  // there while the viewport or the content changes size without new entries, and lets go when
  // the reader scrolls up; it does not know of this scroll, nor this of it.
  useEffect(() => {
    if (scrollFrame.current) return;
    scrollFrame.current = requestAnimationFrame(() => {
      scrollFrame.current = 0;
      const element = viewport.current;
      element?.scrollTo?.({ top: element.scrollHeight, behavior: 'smooth' });
    });
  }, [entries]);
  useEffect(() => () => cancelAnimationFrame(scrollFrame.current), []);

  return (
    <section className="transcript-panel" aria-labelledby="transcript-title">
      <TranscriptToolbar
        count={entries.length}
        canCopy={hasExportText(entries)}
        exportText={exportText}
        onClear={onClear}
      />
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
            {transcriptBlocks(entries).map((block, index) => (
              <TranscriptBlock key={index} entries={block} />
            ))}
          </Stack>
        )}
      </ScrollArea>
    </section>
  );
});
