#!/usr/bin/env python3
"""Compares two screenshots (binary PPM, as first_paint --shot writes them) pixel by pixel:
the largest difference of any channel, how many pixels differ by more than 1, 2, 3, 6 and 16
levels of 255, and the box around the pixels over the last threshold given.
usage: compare_shots.py A.ppm B.ppm [--diff OUT.ppm] [--over LEVELS]"""
import argparse
import sys


def read_ppm(path):
    with open(path, 'rb') as f:
        data = f.read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b'#':
            at = data.index(b'\n', at) + 1
            continue
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    if fields[0] != b'P6' or fields[3] != b'255':
        sys.exit(f'{path}: not an 8-bit binary PPM')
    width, height = int(fields[1]), int(fields[2])
    pixels = data[at + 1:at + 1 + width * height * 3]
    if len(pixels) != width * height * 3:
        sys.exit(f'{path}: short pixel data')
    return width, height, pixels


THRESHOLDS = (1, 2, 3, 6, 16)


def difference(a_path, b_path, over=3, diff_path=None):
    """The largest difference of a channel, {threshold: pixels over it} and the box (x0, y0, x1, y1)
    of the pixels over `over`, or None; with `diff_path`, the differences amplified 16 times."""
    wa, ha, a = read_ppm(a_path)
    wb, hb, b = read_ppm(b_path)
    if (wa, ha) != (wb, hb):
        sys.exit(f'sizes differ: {wa}x{ha} and {wb}x{hb}')
    thresholds = sorted({*THRESHOLDS, over})
    counts = dict.fromkeys(thresholds, 0)
    largest = 0
    box = None
    diff = bytearray(len(a)) if diff_path else None
    for index in range(wa * ha):
        at = index * 3
        d = max(abs(a[at] - b[at]), abs(a[at + 1] - b[at + 1]), abs(a[at + 2] - b[at + 2]))
        if d == 0:
            continue
        largest = max(largest, d)
        for t in thresholds:
            if d > t:
                counts[t] += 1
        if d > over:
            x, y = index % wa, index // wa
            box = (x, y, x, y) if box is None else (min(box[0], x), min(box[1], y), max(box[2], x), max(box[3], y))
        if diff is not None:
            for c in range(3):
                diff[at + c] = min(255, abs(a[at + c] - b[at + c]) * 16)
    if diff is not None:
        with open(diff_path, 'wb') as f:
            f.write(f'P6\n{wa} {ha}\n255\n'.encode() + bytes(diff))
    return {'width': wa, 'height': ha, 'largest': largest, 'counts': counts, 'box': box}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('a')
    parser.add_argument('b')
    parser.add_argument('--diff', help='writes the differences, amplified 16 times')
    parser.add_argument('--over', type=int, default=3, help='levels above which a pixel counts as changed')
    args = parser.parse_args()
    found = difference(args.a, args.b, args.over, args.diff)
    total = found['width'] * found['height']
    print(f"{found['width']}x{found['height']} pixels, largest difference {found['largest']} of 255")
    for t, count in found['counts'].items():
        print(f'  over {t:2d} levels: {count:7d} pixels ({100 * count / total:.3f} %)')
    print(f"  box of the pixels over {args.over} levels: {found['box']}")


if __name__ == '__main__':
    main()
