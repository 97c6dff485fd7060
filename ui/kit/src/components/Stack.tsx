// A vertical flex box with a default gap.
import { cx } from '../helpers/cx';
import { Flex, type FlexProps } from './Flex';

export function Stack({ g = 2, className, ...props }: FlexProps) {
  return <Flex col g={g} className={cx('vui-stack', className)} {...props} />;
}
