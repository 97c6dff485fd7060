// A modal asking to confirm an action; it cannot be dismissed while the action runs.
import { useId, type ReactNode } from 'react';
import { LuX } from 'react-icons/lu';

import { useKitCopy } from '../copy/KitCopyContext';
import { Button } from './Button';
import { Flex } from './Flex';
import { IconButton } from './IconButton';
import { Modal } from './Modal';
import { Text } from './Text';
import type { ToneProp } from './variants';

export interface ConfirmDialogProps {
  open: boolean;
  onOpenChange?: (open: boolean) => void;
  title?: ReactNode;
  description?: ReactNode;
  message?: ReactNode;
  children?: ReactNode;
  confirmLabel?: ReactNode;
  cancelLabel?: ReactNode;
  tone?: ToneProp;
  loading?: boolean;
  confirmDisabled?: boolean;
  cancelDisabled?: boolean;
  closeOnOverlayClick?: boolean;
  maxWidth?: number | string;
  testId?: string;
  onConfirm?: () => void;
  onCancel?: () => void;
}

const present = (node: ReactNode) => node !== undefined && node !== null && node !== false;

export function ConfirmDialog({
  open,
  onOpenChange,
  title,
  description,
  message,
  children,
  confirmLabel,
  cancelLabel,
  tone = 'neutral',
  loading = false,
  confirmDisabled = false,
  cancelDisabled = false,
  closeOnOverlayClick,
  maxWidth = 420,
  testId,
  onConfirm,
  onCancel,
}: ConfirmDialogProps) {
  const { copy } = useKitCopy();
  const titleId = useId();
  const descriptionId = useId();
  const canCancel = !loading && !cancelDisabled;
  const cancel = () => {
    if (!canCancel) return;
    onCancel?.();
    onOpenChange?.(false);
  };

  return (
    <Modal
      open={open}
      onOpenChange={(next) => {
        if (!next) cancel();
      }}
      maxWidth={maxWidth}
      closeOnOverlayClick={closeOnOverlayClick ?? canCancel}
      ariaLabelledBy={present(title) ? titleId : undefined}
      ariaDescribedBy={present(description) ? descriptionId : undefined}
      testId={testId}
    >
      {(present(title) || present(description)) && (
        <Modal.Header>
          <div className="vui-modal-title-wrap">
            {present(title) && (
              <h2 className="vui-modal-title" id={titleId}>
                {title}
              </h2>
            )}
            {present(description) && (
              <p className="vui-modal-description" id={descriptionId}>
                {description}
              </p>
            )}
          </div>
          <IconButton
            v="ghost"
            aria-label={copy.common.close}
            disabled={!canCancel}
            onClick={cancel}
            icon={<LuX size={18} />}
          />
        </Modal.Header>
      )}
      <Modal.Body>
        {present(message) && (
          <Text as="p" tone="muted" lh={1.5}>
            {message}
          </Text>
        )}
        {children}
      </Modal.Body>
      <Modal.Footer>
        <Flex g={2} j="end" w="100%">
          <Button v="surface" onClick={cancel} disabled={!canCancel} testId={testId ? `${testId}-cancel` : undefined}>
            {cancelLabel ?? copy.common.close}
          </Button>
          <Button
            tone={tone}
            loading={loading}
            disabled={confirmDisabled}
            onClick={onConfirm}
            testId={testId ? `${testId}-confirm` : undefined}
          >
            {confirmLabel ?? copy.common.save}
          </Button>
        </Flex>
      </Modal.Footer>
    </Modal>
  );
}
