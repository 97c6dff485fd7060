// The dialog that asks the user to accept the current versions of the legal documents.
import { useId } from 'react';
import { Button, Checkbox, Flex, Link, Modal, Text } from '@velmora/ui';

import { useAuthFormsCopy } from '../copy/useAuthFormsCopy';
import { allRequiredChecked, consentDocuments } from './consentState';
import { isRequiredDocument, type LegalConsentOptions } from './types';

export interface LegalConsentDialogProps {
  open: boolean;
  options: LegalConsentOptions;
  selectedDocumentIds: ReadonlySet<string>;
  onDocumentChange: (id: string, checked: boolean) => void;
  onConfirm: () => void;
  onOpenChange: (open: boolean) => void;
}

export function LegalConsentDialog({
  open,
  options,
  selectedDocumentIds,
  onDocumentChange,
  onConfirm,
  onOpenChange,
}: LegalConsentDialogProps) {
  const copy = useAuthFormsCopy();
  const titleId = useId();
  const descriptionId = useId();
  const documents = consentDocuments(options);
  return (
    <Modal
      open={open}
      onOpenChange={onOpenChange}
      maxWidth={520}
      ariaLabelledBy={titleId}
      ariaDescribedBy={descriptionId}
    >
      <Modal.Header>
        <Text id={titleId} fw={700} fs={20}>
          {options.title ?? copy.legal.title}
        </Text>
      </Modal.Header>
      <Modal.Body>
        <Flex col g={3}>
          <Text id={descriptionId} tone="neutral">
            {options.description ?? copy.legal.description}
          </Text>
          {documents.map((document) => (
            <Flex key={`${document.id}:${document.version}`} g={2}>
              <Checkbox
                checked={selectedDocumentIds.has(document.id)}
                onCheckedChange={(checked) => onDocumentChange(document.id, checked)}
                aria-label={`${copy.legal.acceptPrefix} ${document.title}`}
              />
              <Flex col g={1}>
                <Text>
                  {copy.legal.acceptPrefix}{' '}
                  <Link href={document.href} target="_blank" rel="noreferrer">
                    {document.title}
                  </Link>
                  {isRequiredDocument(document) ? null : ` (${copy.legal.optional})`}
                </Text>
                <Text fs={12} tone="neutral">
                  {copy.legal.version}: {document.version}
                </Text>
                {document.description ? (
                  <Text fs={12} tone="neutral">
                    {document.description}
                  </Text>
                ) : null}
              </Flex>
            </Flex>
          ))}
        </Flex>
      </Modal.Body>
      <Modal.Footer>
        <Flex g={2} j="end">
          <Button type="button" v="soft" onClick={() => onOpenChange(false)}>
            {options.cancelLabel ?? copy.legal.cancel}
          </Button>
          <Button
            type="button"
            v="solid"
            disabled={!allRequiredChecked(options, selectedDocumentIds)}
            onClick={onConfirm}
          >
            {options.confirmLabel ?? copy.legal.confirm}
          </Button>
        </Flex>
      </Modal.Footer>
    </Modal>
  );
}
