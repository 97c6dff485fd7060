// A small info button whose tooltip explains the control beside it.
import { IconButton, Tooltip } from '@velmora/ui';
import { LuInfo } from 'react-icons/lu';

export function ContextInfo({ label, help }: { label: string; help: string }) {
  return (
    <Tooltip content={help}>
      <IconButton aria-label={label} v="ghost" size={1} className="context-info">
        <LuInfo size={13} />
      </IconButton>
    </Tooltip>
  );
}
