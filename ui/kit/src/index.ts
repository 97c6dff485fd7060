// The kit's public surface; importing it also brings in the kit's stylesheet.
import './styles/kit.css';

export { KitCopyProvider, type KitCopyProviderProps } from './copy/KitCopyProvider';
export { useKitCopy, type KitCopyContextValue } from './copy/KitCopyContext';
export {
  builtInKitCopy,
  type KitCopy,
  type KitCopyOverrides,
  type KitCommonCopy,
  type KitLocale,
} from './copy/kitCopy';

export { ThemeProvider, type ThemeProviderProps } from './theme/ThemeProvider';
export { ThemeContext, useTheme, type ThemeContextValue } from './theme/ThemeContext';
export { darkTheme, lightTheme } from './theme/themes';
export { themeToCssVariables } from './theme/cssVariables';
export type { Theme, ThemeMode, ThemeOverrides, ToneColors, StatusColors } from './theme/types';

export { extractStyleProps, type StyleProps, type Responsive, type SpaceValue } from './helpers/styleProps';
export { mergeIntoChild } from './helpers/mergeIntoChild';
export { useControllableState } from './helpers/useControllableState';
export { useReducedMotion } from './helpers/useReducedMotion';

export { KitRootProvider, type KitRootProviderProps } from './root/KitRootProvider';
export { OverlayProvider, type OverlayProviderProps } from './overlay/OverlayProvider';
export { useOverlay, type OverlayContextValue } from './overlay/OverlayContext';
export { OverlayManager } from './overlay/OverlayManager';
export { Portal, type PortalProps } from './overlay/Portal';
export { useLayerIndex } from './overlay/useLayerIndex';
export { layerZIndex, type LayerKind, type OverlayZIndexBases } from './overlay/zIndex';
export { useFocusTrap, type FocusTrapOptions } from './overlay/useFocusTrap';
export { usePresence, type PresenceState } from './overlay/usePresence';
export { useFloatingPosition, type FloatingPositionOptions } from './overlay/useFloatingPosition';
export type { Align, Side } from './overlay/placement';
export { useOutsidePress } from './overlay/useOutsidePress';
export { focusableElements } from './overlay/focusable';

export { ToastProvider, type ToastProviderProps } from './toast/ToastProvider';
export { useToast, type ToastApi } from './toast/ToastContext';
export type { ToastOptions, ToastPosition, ToastRequest, ToastTone, ToastAction } from './toast/toastTypes';

export { Button, type ButtonProps, type ButtonVariant } from './components/Button';
export { IconButton, type IconButtonProps } from './components/IconButton';
export { Spinner, type SpinnerProps } from './components/Spinner';
export type { Size, Tone, ToneProp } from './components/variants';
export { Flex, type FlexProps } from './components/Flex';
export { Stack } from './components/Stack';
export { Section, type SectionProps } from './components/Section';
export { Text, type TextProps } from './components/Text';
export { Card, type CardProps, type CardVariant } from './components/Card';
export { Badge, type BadgeProps, type BadgeVariant } from './components/Badge';
export { Avatar, type AvatarProps } from './components/Avatar';
export { Alert, type AlertProps } from './components/Alert';
export { Link, type LinkProps } from './components/Link';
export { Switch, type SwitchProps } from './components/Switch';
export { Checkbox, type CheckboxProps, type CheckedState } from './components/Checkbox';
export { Collapse, type CollapseProps } from './components/Collapse';
export {
  SegmentedControl,
  type SegmentedControlProps,
  type SegmentedControlItemProps,
  type SegmentedItem,
} from './components/SegmentedControl';
export { StateCard, type StateCardProps, type StateCardVariant } from './components/StateCard';
export { EmptyState } from './components/EmptyState';
export { TextField, type TextFieldProps } from './components/TextField';
export { Field, type FieldProps } from './components/Field';
export { Modal, type ModalProps, type ModalAnimation } from './components/Modal';
export { Tooltip, type TooltipProps } from './components/Tooltip';
export { Popover, type PopoverProps, type PopoverContentProps } from './components/Popover';
export { Select, type SelectProps, type SelectItem } from './components/Select';
export { ActionMenu, type ActionMenuProps, type ActionMenuItem, type ActionMenuConfirm } from './components/ActionMenu';
export { ConfirmDialog, type ConfirmDialogProps } from './components/ConfirmDialog';
export { Tabs, type TabsProps, type TabItem } from './components/Tabs';
export type { TabsRootProps } from './components/TabsRoot';
export type { TabsListProps } from './components/TabsList';
export type { TabsTriggerProps } from './components/TabsTrigger';
export type { TabsContentProps } from './components/TabsContent';
export { ScrollArea, type ScrollAreaProps } from './components/ScrollArea';
export { CopyIconButton, type CopyIconButtonProps } from './components/CopyIconButton';
