#!/usr/bin/env python3
"""Compares two folders of screenshots (live_view_looks's OUT_DIR) screen by screen, as
compare_shots.py compares two shots, and prints one Markdown table: the largest difference of a
channel, the pixels over 3 and over 16 levels of 255, and the regions those over 16 fall in
(neighbouring 16 px cells joined; each box with its pixel count), the largest first.
usage: compare_screens.py A_DIR B_DIR [--diffs OUT_DIR] [--regions N]"""
import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'first_paint'))
from compare_shots import read_ppm, difference  # noqa: E402

CELL = 16
STRONG = 16


def regions(a_path, b_path):
    """The boxes of neighbouring cells holding pixels over STRONG levels, with their pixel counts."""
    width, height, a = read_ppm(a_path)
    _, _, b = read_ppm(b_path)
    columns, rows = (width + CELL - 1) // CELL, (height + CELL - 1) // CELL
    counts = {}
    for index in range(width * height):
        at = index * 3
        if max(abs(a[at] - b[at]), abs(a[at + 1] - b[at + 1]), abs(a[at + 2] - b[at + 2])) > STRONG:
            cell = (index % width // CELL, index // width // CELL)
            counts[cell] = counts.get(cell, 0) + 1
    found, seen = [], set()
    for start in counts:
        if start in seen:
            continue
        seen.add(start)
        stack, cells = [start], []
        while stack:
            x, y = stack.pop()
            cells.append((x, y))
            for near in ((x + dx, y + dy) for dx in (-1, 0, 1) for dy in (-1, 0, 1)):
                if near in counts and near not in seen and 0 <= near[0] < columns and 0 <= near[1] < rows:
                    seen.add(near)
                    stack.append(near)
        xs, ys = [x for x, _ in cells], [y for _, y in cells]
        box = (min(xs) * CELL, min(ys) * CELL, min(width, (max(xs) + 1) * CELL) - 1, min(height, (max(ys) + 1) * CELL) - 1)
        found.append((sum(counts[c] for c in cells), box))
    return sorted(found, reverse=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('a')
    parser.add_argument('b')
    parser.add_argument('--diffs', help='writes each difference, amplified 16 times, as DIR/<screen>.ppm')
    parser.add_argument('--regions', type=int, default=4, help='regions listed per screen')
    args = parser.parse_args()
    screens = sorted(name[:-4] for name in os.listdir(args.a) if name.endswith('.ppm'))
    if args.diffs:
        os.makedirs(args.diffs, exist_ok=True)
    print(f'| screen | largest difference (of 255) | pixels over 3 | over {STRONG} | where those over {STRONG} are (x0, y0, x1, y1: pixels) |')
    print('|---|---|---|---|---|')
    for screen in screens:
        a, b = os.path.join(args.a, f'{screen}.ppm'), os.path.join(args.b, f'{screen}.ppm')
        if not os.path.exists(b):
            print(f'| {screen} | not in {args.b} | | | |')
            continue
        diff = os.path.join(args.diffs, f'{screen}.ppm') if args.diffs else None
        found = difference(a, b, 3, diff)
        listed = regions(a, b) if found['counts'][STRONG] else []
        where = '; '.join(f'{box}: {count}' for count, box in listed[: args.regions])
        if len(listed) > args.regions:
            where += f'; {len(listed) - args.regions} more'
        print(f"| {screen} | {found['largest']} | {found['counts'][3]} | {found['counts'][STRONG]} | {where} |")


if __name__ == '__main__':
    main()
