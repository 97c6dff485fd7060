// Popovers at the viewport's edges, inside a clipping box, inside a scrolling box and in a
// right-to-left block, for the placement tests.
import type { ReactNode } from 'react';

import { Button, Popover, Text } from '../src';

function Probe({ id, children }: { id: string; children?: ReactNode }) {
  return (
    <Popover trigger={<Button size={2}>{children ?? id}</Button>} testId={id}>
      <Text as="p" p={2} w={200}>
        Placed content
      </Text>
    </Popover>
  );
}

export function PlacementSection() {
  return (
    <section>
      <h2>Placement</h2>
      <div className="edge edge-top-left">
        <Probe id="edge-top-left" />
      </div>
      <div className="edge edge-bottom-right">
        <Probe id="edge-bottom-right" />
      </div>
      <div className="clip-box" data-testid="clip-box">
        <div className="clip-box-trigger">
          <Probe id="clipped" />
        </div>
      </div>
      <div className="scroll-box" data-testid="scroll-box">
        <div className="scroll-box-inner">
          <Probe id="scrolled" />
        </div>
      </div>
      <div dir="rtl" className="gallery-row">
        <Probe id="rtl">Right to left</Probe>
      </div>
    </section>
  );
}
