// A menu of actions in a popover: keyboard highlight and type-ahead, submenus beside their row
// (or inline on narrow and touch screens), and a confirmation step for items that ask for one.
import { useEffect, useId, useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { LuChevronRight, LuInfo } from 'react-icons/lu';

import { useKitCopy } from '../copy/KitCopyContext';
import { cx } from '../helpers/cx';
import { useMediaQuery } from '../helpers/useMediaQuery';
import type { Align, Side } from '../overlay/placement';
import { usePresence } from '../overlay/usePresence';
import { ConfirmDialog } from './ConfirmDialog';
import { plainText } from './plainText';
import { Popover } from './Popover';
import { Spinner } from './Spinner';
import { placeSubmenu, type SubmenuPlacement } from './submenuPlacement';
import { Tooltip } from './Tooltip';
import { listItemId, useListNavigation } from './useListNavigation';
import { normalizeTone, type ToneProp } from './variants';

const TYPE_AHEAD_RESET_MS = 650;
const SUBMENU_PRESENCE_MS = 180;
const INLINE_SUBMENU_QUERY = '(max-width: 640px), (pointer: coarse)';

export interface ActionMenuConfirm {
  title?: ReactNode;
  message?: ReactNode;
  confirmLabel?: ReactNode;
  cancelLabel?: ReactNode;
  tone?: ToneProp;
}

export interface ActionMenuItem {
  key: string;
  label: ReactNode;
  icon?: ReactNode;
  description?: string;
  shortcut?: string;
  info?: ReactNode;
  tone?: ToneProp;
  disabled?: boolean;
  loading?: boolean;
  separatorBefore?: boolean;
  children?: ActionMenuItem[];
  confirm?: ActionMenuConfirm;
  onSelect?: () => void;
}

export interface ActionMenuProps {
  trigger: ReactNode;
  items: ActionMenuItem[];
  className?: string;
  align?: Align;
  side?: Side;
  sideOffset?: number;
  testId?: string;
}

const available = (item: ActionMenuItem) => !item.disabled && !item.loading;
const hasSubmenu = (item: ActionMenuItem) => !!item.children && item.children.length > 0;

interface MenuItemsProps {
  items: ActionMenuItem[];
  highlight: string | null;
  openSubmenu: string | null;
  inlineSubmenus: boolean;
  idPrefix: string;
  testId?: string;
  onHighlight: (key: string | null) => void;
  onSubmenu: (key: string | null) => void;
  onActivate: (item: ActionMenuItem) => void;
}

function findItem(items: ActionMenuItem[], key: string | null): ActionMenuItem | undefined {
  for (const item of items) {
    if (item.key === key) return item;
    const inner = item.children ? findItem(item.children, key) : undefined;
    if (inner) return inner;
  }
  return undefined;
}

function FloatingSubmenu({
  row,
  onSide,
  children,
}: {
  row: HTMLElement | null;
  onSide: (side: SubmenuPlacement['side']) => void;
  children: ReactNode;
}) {
  const { present, state } = usePresence(true, SUBMENU_PRESENCE_MS);
  const element = useRef<HTMLDivElement>(null);
  const [placement, setPlacement] = useState<SubmenuPlacement | null>(null);

  useLayoutEffect(() => {
    const place = () => {
      const submenu = element.current;
      if (!row || !submenu) return;
      const next = placeSubmenu(
        row.getBoundingClientRect(),
        { width: submenu.offsetWidth, height: submenu.offsetHeight },
        {
          width: window.innerWidth,
          height: window.innerHeight,
        },
      );
      setPlacement(next);
      onSide(next.side);
    };
    place();
    window.addEventListener('resize', place);
    document.addEventListener('scroll', place, true);
    return () => {
      window.removeEventListener('resize', place);
      document.removeEventListener('scroll', place, true);
    };
  }, [row, onSide]);

  if (!present) return null;
  const style = placement
    ? ({
        left: placement.left,
        top: placement.top,
        '--vui-menu-submenu-shift-x': `${placement.shiftX}px`,
        '--vui-menu-submenu-shift-y': `${placement.shiftY}px`,
      } as CSSProperties)
    : ({ left: -9999, top: -9999, visibility: 'hidden' } as CSSProperties);
  return (
    <div
      ref={element}
      role="menu"
      className="vui-menu-subcontent vui-popover-content"
      data-side={placement?.side ?? 'right'}
      data-state={state}
      style={style}
    >
      {children}
    </div>
  );
}

function MenuRow({
  item,
  id,
  props,
  anyIcon,
}: {
  item: ActionMenuItem;
  id: string;
  props: MenuItemsProps;
  anyIcon: boolean;
}) {
  const { copy } = useKitCopy();
  const row = useRef<HTMLDivElement>(null);
  const submenu = hasSubmenu(item);
  const submenuOpen = props.openSubmenu === item.key;
  const [childHighlight, setChildHighlight] = useState<string | null>(null);
  const [childSubmenu, setChildSubmenu] = useState<string | null>(null);
  const [side, setSide] = useState<SubmenuPlacement['side']>('right');
  const childItems = submenu ? (
    <MenuItems
      {...props}
      items={item.children as ActionMenuItem[]}
      idPrefix={id}
      highlight={childHighlight}
      openSubmenu={childSubmenu}
      onHighlight={setChildHighlight}
      onSubmenu={setChildSubmenu}
      onActivate={(child) => {
        if (hasSubmenu(child) && available(child))
          setChildSubmenu((current) => (current === child.key ? null : child.key));
        else props.onActivate(child);
      }}
    />
  ) : null;

  return (
    <>
      {item.separatorBefore && <div className="vui-menu-separator" role="separator" />}
      <div
        ref={row}
        className="vui-menu-row"
        data-submenu-side={submenu ? side : undefined}
        onPointerEnter={() => {
          props.onHighlight(item.key);
          if (submenu && !props.inlineSubmenus) props.onSubmenu(item.key);
        }}
        onPointerLeave={() => {
          props.onHighlight(null);
          if (submenu && !props.inlineSubmenus) props.onSubmenu(null);
        }}
      >
        <button
          id={id}
          type="button"
          role="menuitem"
          tabIndex={-1}
          className="vui-menu-item"
          data-tone={normalizeTone(item.tone, 'neutral')}
          data-highlighted={props.highlight === item.key ? 'true' : 'false'}
          data-submenu-state={submenu ? (submenuOpen ? 'open' : 'closed') : undefined}
          data-loading={item.loading ? 'true' : undefined}
          aria-busy={item.loading || undefined}
          aria-haspopup={submenu ? 'menu' : undefined}
          aria-expanded={submenu ? submenuOpen : undefined}
          disabled={!available(item)}
          data-testid={props.testId ? `${props.testId}-${item.key}` : undefined}
          onClick={() => props.onActivate(item)}
        >
          <span className="vui-menu-item-main">
            {anyIcon && (
              <span className="vui-menu-icon" aria-hidden={item.loading || item.icon ? undefined : 'true'}>
                {item.loading ? <Spinner size={1} /> : item.icon}
              </span>
            )}
            <span className="vui-menu-label">{item.label}</span>
            {item.description && <span className="vui-menu-description">{item.description}</span>}
          </span>
          {item.shortcut && <span className="vui-menu-shortcut">{item.shortcut}</span>}
          {item.info !== undefined && item.info !== null && (
            <Tooltip content={item.info}>
              <span
                className="vui-menu-info"
                role="img"
                aria-label={copy.common.details}
                onPointerDown={(event) => event.stopPropagation()}
                onClick={(event) => {
                  event.preventDefault();
                  event.stopPropagation();
                }}
              >
                <LuInfo size={14} />
              </span>
            </Tooltip>
          )}
          {submenu && <LuChevronRight className="vui-menu-sub-chevron" size={15} />}
        </button>
        {submenu && !props.inlineSubmenus && submenuOpen && (
          <FloatingSubmenu row={row.current} onSide={setSide}>
            {childItems}
          </FloatingSubmenu>
        )}
      </div>
      {submenu && props.inlineSubmenus && submenuOpen && (
        <div className="vui-menu-inline-subitems" data-state="open" role="group">
          {childItems}
        </div>
      )}
    </>
  );
}

function MenuItems(props: MenuItemsProps) {
  const anyIcon = props.items.some((item) => item.icon !== undefined && item.icon !== null);
  return (
    <>
      {props.items.map((item, index) => (
        <MenuRow key={item.key} item={item} id={listItemId(props.idPrefix, index)} props={props} anyIcon={anyIcon} />
      ))}
    </>
  );
}

export function ActionMenu({
  trigger,
  items,
  className,
  align = 'end',
  side = 'bottom',
  sideOffset = 6,
  testId,
}: ActionMenuProps) {
  const [open, setOpen] = useState(false);
  const [highlight, setHighlight] = useState<string | null>(null);
  const [openSubmenu, setOpenSubmenu] = useState<string | null>(null);
  const [confirmKey, setConfirmKey] = useState<string | null>(null);
  const list = useRef<HTMLDivElement>(null);
  const menuId = useId();
  const inlineSubmenus = useMediaQuery(INLINE_SUBMENU_QUERY);

  useEffect(() => {
    if (open) return;
    setHighlight(null);
    setOpenSubmenu(null);
  }, [open]);

  const activate = (item: ActionMenuItem) => {
    if (!available(item)) return;
    if (hasSubmenu(item)) {
      setOpenSubmenu((current) => (current === item.key ? null : item.key));
    } else if (item.confirm) {
      setOpen(false);
      setConfirmKey(item.key);
    } else {
      item.onSelect?.();
      setOpen(false);
    }
  };

  const navigation = useListNavigation({
    items,
    keyOf: (item) => item.key,
    textOf: (item) => plainText(item.label),
    usable: available,
    highlight,
    onHighlight: setHighlight,
    onActivate: activate,
    onClose: () => setOpen(false),
    arrowUpFromNone: 'last',
    typeAheadResetMs: TYPE_AHEAD_RESET_MS,
    idPrefix: menuId,
    open,
    listRef: list,
  });

  if (items.length === 0) return <>{trigger}</>;
  const confirming = findItem(items, confirmKey);

  const confirm = confirming?.confirm;
  const closeConfirm = () => setConfirmKey(null);
  return (
    <>
      <Popover
        trigger={trigger}
        open={open}
        onOpenChange={setOpen}
        className={cx('vui-menu vui-action-menu-content', className)}
        align={align}
        side={side}
        sideOffset={sideOffset}
        collisionPadding={12}
        testId={testId}
        onOpenAutoFocus={(event) => {
          event.preventDefault();
          list.current?.focus({ preventScroll: true });
        }}
      >
        <div
          ref={list}
          className="vui-menu-list"
          role="menu"
          tabIndex={0}
          aria-activedescendant={navigation.activeId}
          onKeyDown={navigation.onKeyDown}
        >
          <MenuItems
            items={items}
            idPrefix={menuId}
            highlight={highlight}
            openSubmenu={openSubmenu}
            inlineSubmenus={inlineSubmenus}
            testId={testId}
            onHighlight={setHighlight}
            onSubmenu={setOpenSubmenu}
            onActivate={activate}
          />
        </div>
      </Popover>
      <ConfirmDialog
        open={confirming !== undefined}
        onOpenChange={(next) => {
          if (!next) closeConfirm();
        }}
        title={confirm?.title ?? confirming?.label}
        message={confirm?.message}
        confirmLabel={confirm?.confirmLabel ?? confirming?.label}
        cancelLabel={confirm?.cancelLabel}
        tone={confirm?.tone ?? confirming?.tone ?? 'neutral'}
        loading={confirming?.loading ?? false}
        onConfirm={() => {
          confirming?.onSelect?.();
          closeConfirm();
        }}
        onCancel={closeConfirm}
      />
    </>
  );
}
