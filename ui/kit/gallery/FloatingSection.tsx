// Tooltip, tabs that overflow, the action menu with a submenu, a scroll area with fades and a
// modal holding a popover.
import { useState } from 'react';
import { LuGlobe } from 'react-icons/lu';

import { ActionMenu, Button, IconButton, Modal, Popover, ScrollArea, Tabs, Text, Tooltip } from '../src';

const TAB_NAMES = ['Live', 'Settings', 'History', 'Devices', 'Languages', 'Account', 'Updates', 'About'];

export function FloatingSection() {
  const [modalOpen, setModalOpen] = useState(false);
  return (
    <section>
      <h2>Floating and modal</h2>
      <div className="gallery-row">
        <Tooltip content="Opens on keyboard focus" delayDuration={60_000} testId="tooltip">
          <Button testId="tooltip-trigger">Tooltip</Button>
        </Tooltip>
        <Button testId="open-modal" onClick={() => setModalOpen(true)}>
          Open modal
        </Button>
      </div>
      <div className="tabs-narrow">
        <Tabs
          items={TAB_NAMES.map((name) => ({
            value: name.toLowerCase(),
            label: name,
            content: <Text>{name} panel</Text>,
          }))}
          testId="tabs"
        />
      </div>
      <div className="menu-edge">
        <ActionMenu
          testId="menu"
          trigger={<IconButton aria-label="Language" icon={<LuGlobe size={16} />} testId="menu-trigger" />}
          items={[
            { key: 'copy', label: 'Copy', shortcut: 'Ctrl+C', info: 'Copies the transcript' },
            {
              key: 'export',
              label: 'Export',
              children: [
                { key: 'text', label: 'As text' },
                { key: 'json', label: 'As JSON' },
              ],
            },
            {
              key: 'clear',
              label: 'Clear',
              tone: 'danger',
              separatorBefore: true,
              confirm: { message: 'Clear everything?' },
            },
          ]}
        />
      </div>
      <ScrollArea className="scroll-area-box" highlights highlightH={30} scrollbars="vertical" testId="scroll-area">
        {Array.from({ length: 30 }, (_, index) => (
          <Text as="p" key={index} p={1}>
            Line {index + 1} of the transcript
          </Text>
        ))}
      </ScrollArea>
      <Modal
        open={modalOpen}
        onOpenChange={setModalOpen}
        ariaLabel="Gallery modal"
        testId="modal"
        maxWidth={480}
        minHeight={360}
      >
        <Modal.Header>
          <Text fw={700} fs="18px">
            Modal
          </Text>
        </Modal.Header>
        <Modal.Body>
          <Popover trigger={<Button testId="modal-popover-trigger">Volume</Button>} testId="modal-popover">
            <Button testId="popover-first">First</Button>
            <Button testId="popover-second">Second</Button>
          </Popover>
        </Modal.Body>
        <Modal.Footer>
          <Button asChild v="surface">
            <Modal.Close>Close</Modal.Close>
          </Button>
        </Modal.Footer>
      </Modal>
    </section>
  );
}
