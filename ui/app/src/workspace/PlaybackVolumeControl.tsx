// The playback toggle of a channel with its volume slider in a popover that opens on hover or
// focus and closes a moment after the pointer and focus have left, never during a drag. The panel
// lives in a portal at the end of the page; the keyboard reaches it as if it sat right after the
// toggle: Tab from the toggle enters the open panel, Tab from the slider goes on to the control
// after the toggle, Shift+Tab back to the toggle, and Escape closes the panel there.
import { focusableElements, IconButton, Popover, Tooltip } from '@velmora/ui';
import {
  useCallback,
  useEffect,
  useRef,
  useState,
  type CSSProperties,
  type FocusEvent,
  type KeyboardEvent,
} from 'react';
import { LuVolume2, LuVolumeX } from 'react-icons/lu';

import { VOLUME_MAX_DB, VOLUME_MIN_DB } from './workspaceSettings';

export const VOLUME_POPOVER_CLOSE_DELAY_MS = 140;
const VOLUME_RANGE_DB = VOLUME_MAX_DB - VOLUME_MIN_DB;

/** Where a volume sits along the slider's track, in percent. */
export function volumeTrackPercent(volumeDb: number): number {
  return ((volumeDb - VOLUME_MIN_DB) / VOLUME_RANGE_DB) * 100;
}

export function formatVolume(volumeDb: number): string {
  return `${volumeDb > 0 ? '+' : ''}${volumeDb} dB`;
}

/** What Tab reaches after the trigger in the page's order, leaving out the panel. */
function focusableAfter(trigger: HTMLElement, panel: HTMLElement | null): HTMLElement | undefined {
  return focusableElements(document.body).find(
    (element) =>
      !trigger.contains(element) &&
      !panel?.contains(element) &&
      (trigger.compareDocumentPosition(element) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0,
  );
}

export interface PlaybackVolumeControlProps {
  playbackOn: boolean;
  pending: boolean;
  disabled: boolean;
  volumeDb: number;
  tooltip: string;
  toggleLabel: string;
  volumeLabel: string;
  onToggle: (enabled: boolean) => void;
  onVolumeChange: (volumeDb: number) => void;
  testId: string;
}

export function PlaybackVolumeControl(props: PlaybackVolumeControlProps) {
  const { playbackOn, pending, disabled, volumeDb, testId } = props;
  const [open, setOpen] = useState(false);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const dragging = useRef(false);
  const overTrigger = useRef(false);
  const overPanel = useRef(false);
  const triggerElement = useRef<HTMLDivElement>(null);
  const panelElement = useRef<HTMLDivElement>(null);
  const sliderElement = useRef<HTMLInputElement>(null);
  // Set while Escape hands the focus back to the toggle, which must not open the panel again.
  const returningFocus = useRef(false);

  const cancelClose = useCallback(() => {
    if (closeTimer.current !== null) clearTimeout(closeTimer.current);
    closeTimer.current = null;
  }, []);

  const scheduleClose = useCallback(() => {
    cancelClose();
    closeTimer.current = setTimeout(() => {
      closeTimer.current = null;
      if (!dragging.current && !overTrigger.current && !overPanel.current) setOpen(false);
    }, VOLUME_POPOVER_CLOSE_DELAY_MS);
  }, [cancelClose]);

  const openPanel = useCallback(() => {
    if (disabled) return;
    cancelClose();
    setOpen(true);
  }, [disabled, cancelClose]);

  useEffect(() => {
    if (disabled) {
      cancelClose();
      setOpen(false);
    }
  }, [disabled, cancelClose]);

  // Where the drag ends is read from the release itself: the engine may send the boundary events
  // of a captured pointer only with its next move, or never when it ends outside the window.
  useEffect(() => {
    const endDrag = (event: PointerEvent) => {
      if (!dragging.current) return;
      dragging.current = false;
      const under = document.elementFromPoint(event.clientX, event.clientY);
      overTrigger.current = under !== null && (triggerElement.current?.contains(under) ?? false);
      overPanel.current = under !== null && (panelElement.current?.contains(under) ?? false);
      if (!overTrigger.current && !overPanel.current) scheduleClose();
    };
    window.addEventListener('pointerup', endDrag);
    window.addEventListener('pointercancel', endDrag);
    return () => {
      window.removeEventListener('pointerup', endDrag);
      window.removeEventListener('pointercancel', endDrag);
      cancelClose();
    };
  }, [scheduleClose, cancelClose]);

  const toggleButton = () => triggerElement.current?.querySelector<HTMLElement>('.channel-playback-toggle') ?? null;

  const onTriggerKeyDown = (event: KeyboardEvent) => {
    const slider = sliderElement.current;
    if (event.key !== 'Tab' || event.shiftKey || !open || !slider) return;
    // A panel still being placed is hidden and takes no focus: Tab then goes on as usual.
    slider.focus();
    if (document.activeElement === slider) event.preventDefault();
  };

  const onSliderKeyDown = (event: KeyboardEvent) => {
    const toggle = toggleButton();
    if (!toggle || !triggerElement.current) return;
    if (event.key === 'Escape') {
      if (dragging.current) return;
      event.preventDefault();
      cancelClose();
      setOpen(false);
      returningFocus.current = true;
      toggle.focus();
      returningFocus.current = false;
    } else if (event.key === 'Tab') {
      const next = event.shiftKey ? toggle : focusableAfter(triggerElement.current, panelElement.current);
      if (!next) return;
      event.preventDefault();
      next.focus();
    }
  };

  const leaveFocus = (event: FocusEvent<HTMLElement>) => {
    if (!event.currentTarget.contains(event.relatedTarget as Node | null)) scheduleClose();
  };

  const neutral = volumeTrackPercent(0);
  const position = volumeTrackPercent(volumeDb);
  const panelStyle = {
    '--volume-range-start': `${Math.min(position, neutral)}%`,
    '--volume-range-end': `${Math.max(position, neutral)}%`,
    '--volume-neutral-position': `${neutral}%`,
  } as CSSProperties;
  const sliderId = `${testId}-volume`;
  const formatted = formatVolume(volumeDb);

  const trigger = (
    <div
      ref={triggerElement}
      className="playback-volume-control"
      onClick={(event) => event.preventDefault()}
      onPointerEnter={() => {
        overTrigger.current = true;
        openPanel();
      }}
      onPointerLeave={() => {
        overTrigger.current = false;
        scheduleClose();
      }}
      onFocus={() => {
        if (!returningFocus.current) openPanel();
      }}
      onBlur={leaveFocus}
      onKeyDown={onTriggerKeyDown}
    >
      <Tooltip content={props.tooltip} side="top">
        <IconButton
          aria-label={props.toggleLabel}
          aria-pressed={playbackOn}
          aria-haspopup="dialog"
          aria-expanded={open}
          tone={playbackOn ? 'primary' : 'neutral'}
          v={playbackOn ? 'soft' : 'ghost'}
          size={2}
          className="channel-playback-toggle"
          testId={testId}
          loading={pending}
          disabled={disabled || pending}
          onClick={() => props.onToggle(!playbackOn)}
        >
          {playbackOn ? <LuVolume2 size={16} /> : <LuVolumeX size={16} />}
        </IconButton>
      </Tooltip>
    </div>
  );

  return (
    <Popover
      trigger={trigger}
      open={open}
      onOpenChange={(next) => {
        if (next) openPanel();
        else if (!dragging.current) {
          cancelClose();
          setOpen(false);
        }
      }}
      side="bottom"
      align="end"
      sideOffset={5}
      collisionPadding={10}
      disabled={disabled}
      className="playback-volume-popover"
      contentRef={panelElement}
      testId={`${testId}-volume-panel`}
      onOpenAutoFocus={(event) => event.preventDefault()}
      // The toggle announces a dialog: the panel is one, named by its label.
      role="dialog"
      aria-labelledby={`${sliderId}-label`}
      style={panelStyle}
      onPointerEnter={() => {
        overPanel.current = true;
        cancelClose();
      }}
      onPointerLeave={() => {
        overPanel.current = false;
        scheduleClose();
      }}
      onFocus={openPanel}
      onBlur={leaveFocus}
    >
      <div className="playback-volume-row" role="group" aria-labelledby={`${sliderId}-label`}>
        <span className="playback-volume-label" id={`${sliderId}-label`}>
          {props.volumeLabel}
        </span>
        {/* The track runs left to right in every language, and the neutral mark with it. */}
        <div className="playback-volume-slider-shell" dir="ltr">
          <span className="playback-volume-neutral" aria-hidden="true" />
          <input
            ref={sliderElement}
            id={sliderId}
            className="playback-volume-slider"
            type="range"
            min={VOLUME_MIN_DB}
            max={VOLUME_MAX_DB}
            step={1}
            value={volumeDb}
            aria-label={props.volumeLabel}
            aria-valuetext={formatted}
            onPointerDown={() => {
              dragging.current = true;
              cancelClose();
            }}
            onChange={(event) => props.onVolumeChange(Number(event.target.value))}
            onKeyDown={onSliderKeyDown}
          />
        </div>
        <output className="playback-volume-value" htmlFor={sliderId} dir="ltr">
          {formatted}
        </output>
      </div>
    </Popover>
  );
}
