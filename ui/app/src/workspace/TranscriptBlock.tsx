// A run of consecutive transcript rows the page can leave unrendered as a whole while it is out
// of view (content-visibility in the stylesheet): the engine then tracks a few dozen blocks
// rather than every row. A block renders again only when one of its own entries changed.
import { memo } from 'react';

import type { TranscriptEntry } from './liveSession';
import { TranscriptRow } from './TranscriptRow';

/** Rows per block: the entries at [n * BLOCK_ROWS, (n + 1) * BLOCK_ROWS) form block n. */
export const BLOCK_ROWS = 50;

const sameEntries = (previous: { entries: TranscriptEntry[] }, next: { entries: TranscriptEntry[] }) =>
  previous.entries.length === next.entries.length &&
  previous.entries.every((entry, index) => entry === next.entries[index]);

export const TranscriptBlock = memo(function TranscriptBlock({ entries }: { entries: TranscriptEntry[] }) {
  return (
    <div className="transcript-block">
      {entries.map((entry) => (
        <TranscriptRow key={entry.id} entry={entry} />
      ))}
    </div>
  );
}, sameEntries);

/** The transcript cut into its blocks, in order. */
export function transcriptBlocks(entries: TranscriptEntry[]): TranscriptEntry[][] {
  const blocks: TranscriptEntry[][] = [];
  for (let start = 0; start < entries.length; start += BLOCK_ROWS)
    blocks.push(entries.slice(start, start + BLOCK_ROWS));
  return blocks;
}
