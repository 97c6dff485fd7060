// The icon a tone stands for: circled check, exclamation mark, cross or i.
import { LuCircleAlert, LuCircleCheck, LuCircleX, LuInfo } from 'react-icons/lu';

export function toneIcon(tone: string, size: number) {
  if (tone === 'success') return <LuCircleCheck size={size} />;
  if (tone === 'warning') return <LuCircleAlert size={size} />;
  if (tone === 'danger') return <LuCircleX size={size} />;
  return <LuInfo size={size} />;
}
