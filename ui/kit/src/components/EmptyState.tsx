// A neutral state card saying there is nothing to show.
import { useKitCopy } from '../copy/KitCopyContext';
import { StateCard, type StateCardProps } from './StateCard';

export function EmptyState({ title, ...props }: StateCardProps) {
  const { copy } = useKitCopy();
  return <StateCard tone="neutral" title={title ?? copy.common.noData} {...props} />;
}
