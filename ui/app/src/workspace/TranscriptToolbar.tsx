// The transcript's toolbar: title, the number of entries, copy and clear. It renders again only
// when the count, whether there is text to copy or the language changes: the export text is
// built at the copy button's press, not with every event of the transcript.
import { Badge, CopyIconButton, Flex, IconButton, Text, Tooltip } from '@velmora/ui';
import { memo } from 'react';
import { LuMessageSquare, LuTrash2 } from 'react-icons/lu';

import { useAppI18n } from '../i18n';
import { ContextInfo } from './ContextInfo';

export interface TranscriptToolbarProps {
  count: number;
  canCopy: boolean;
  exportText: () => string;
  onClear: () => void;
}

export const TranscriptToolbar = memo(function TranscriptToolbar({
  count,
  canCopy,
  exportText,
  onClear,
}: TranscriptToolbarProps) {
  const texts = useAppI18n().app.transcript;
  return (
    <Flex a="center" g={2} className="transcript-toolbar">
      <LuMessageSquare size={17} aria-hidden="true" />
      <Text id="transcript-title" fw={760}>
        {texts.title}
      </Text>
      <ContextInfo label={texts.about} help={texts.help} />
      <Badge v="soft" size={1} tone="neutral">
        {count}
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
          disabled={!canCopy}
        />
      </Tooltip>
      <Tooltip content={texts.clear}>
        <IconButton aria-label={texts.clear} v="ghost" tone="neutral" size={2} disabled={count === 0} onClick={onClear}>
          <LuTrash2 size={15} />
        </IconButton>
      </Tooltip>
    </Flex>
  );
});
