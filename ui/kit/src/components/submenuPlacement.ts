// Which side of its row a floating submenu opens on, where it sits, and how far it shifts to
// stay 12 px inside the viewport.
export const SUBMENU_EDGE_PX = 12;
export const SUBMENU_GAP_PX = 4;
/** How far beside its row a submenu is drawn. */
export const SUBMENU_OFFSET_PX = 6;

export interface SubmenuPlacement {
  side: 'left' | 'right';
  left: number;
  top: number;
  shiftX: number;
  shiftY: number;
}

export function placeSubmenu(
  row: { left: number; right: number; top: number },
  submenu: { width: number; height: number },
  viewport: { width: number; height: number },
): SubmenuPlacement {
  const roomRight = viewport.width - SUBMENU_EDGE_PX - row.right - SUBMENU_GAP_PX;
  const roomLeft = row.left - SUBMENU_EDGE_PX - SUBMENU_GAP_PX;
  const side = roomRight >= submenu.width || roomRight >= roomLeft ? 'right' : 'left';
  const left = side === 'right' ? row.right + SUBMENU_OFFSET_PX : row.left - SUBMENU_OFFSET_PX - submenu.width;
  let shiftX = 0;
  if (left + submenu.width > viewport.width - SUBMENU_EDGE_PX)
    shiftX = viewport.width - SUBMENU_EDGE_PX - submenu.width - left;
  if (left + shiftX < SUBMENU_EDGE_PX) shiftX = SUBMENU_EDGE_PX - left;
  let shiftY = 0;
  const bottom = row.top + submenu.height;
  if (bottom > viewport.height - SUBMENU_EDGE_PX) shiftY = viewport.height - SUBMENU_EDGE_PX - bottom;
  if (row.top + shiftY < SUBMENU_EDGE_PX) shiftY = SUBMENU_EDGE_PX - row.top;
  return { side, left, top: row.top, shiftX, shiftY };
}
