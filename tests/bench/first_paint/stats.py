#!/usr/bin/env python3
"""Summarises the RESULT and PROCESS lines of series.sh: for each cache state and label, the
time to the settled screen, total PSS, the distinct resident pages of the tree (its PSS as if it
ran alone), anonymous PSS, the web process's anonymous PSS and the CPU time of the tree at the
sample (median, min and max), and their ratios to the bare window "probe": of the medians and
the median of the ratios within one round. Round 0 is left out.
Runs whose screen never settled (stable for less than 1 s) are counted and left out.
usage: stats.py RESULTS [PROBE_LABEL]"""
import re
import statistics
import sys
from collections import defaultdict

MIN_STABLE_MS = 1000


def fields(line):
    return dict(re.findall(r'(\w+)=(\S+)', line))


def load(path):
    runs = {}
    for line in open(path):
        kv = fields(line)
        if int(kv.get('round', 0)) == 0:
            continue
        key = (kv['cache'], kv['label'], int(kv['round']))
        if line.startswith('RESULT '):
            runs[key] = {'paint': float(kv['paint_ms']), 'stable': float(kv['stable_for_ms']),
                         'pss': int(kv['pss_kb']) / 1024, 'anon': int(kv['pss_anon_kb']) / 1024,
                         'alone': int(kv['distinct_kb']) / 1024,
                         'cpu': int(kv['cpu_ms']), 'load': float(kv['load']),
                         'others': int(kv['other_webkit_processes']), 'web_anon': 0.0}
        elif line.startswith('PROCESS ') and kv['comm'].startswith('WebKitWebProces'):
            runs[key]['web_anon'] += int(kv['pss_anon_kb']) / 1024
    return runs


def spread(values, digits=0):
    if not values:
        return '-'
    return (f'{statistics.median(values):.{digits}f} '
            f'({min(values):.{digits}f}-{max(values):.{digits}f})')


def main():
    runs = load(sys.argv[1])
    probe = sys.argv[2] if len(sys.argv) > 2 else 'probe'
    by_group = defaultdict(dict)
    unsettled = defaultdict(int)
    for (cache, label, round_), run in runs.items():
        if run['paint'] < 0 or run['stable'] < MIN_STABLE_MS:
            unsettled[(cache, label)] += 1
            continue
        by_group[(cache, label)][round_] = run
    loads = [run['load'] for run in runs.values()]
    others = [run['others'] for run in runs.values()]
    print(f'load average (1 min) at the samples: {spread(loads, 1)}; '
          f'other WebKit processes on the machine: {spread(others)}')
    for cache in sorted({c for c, _ in by_group}):
        base = by_group.get((cache, probe), {})
        print(f'\n== {cache} cache ({len(base)} probe runs)')
        print(f'{"label":12} {"n":>2} {"paint ms":>20} {"x":>5} {"x pair":>6} {"PSS MiB":>18} {"x":>5} '
              f'{"alone MiB":>18} {"x":>5} {"x pair":>6} {"anon MiB":>17} {"x":>5} {"web anon":>8} {"CPU ms":>7}')
        for (c, label), rounds in sorted(by_group.items(), key=lambda item: (item[0][1] != probe, item[0][1])):
            if c != cache:
                continue
            paint = [r['paint'] for r in rounds.values()]
            pss = [r['pss'] for r in rounds.values()]

            def ratio(key):
                if not base:
                    return '-', '-'
                medians = statistics.median([r[key] for r in rounds.values()]) / \
                    statistics.median([r[key] for r in base.values()])
                pairs = [rounds[k][key] / base[k][key] for k in rounds if k in base]
                return f'{medians:.2f}', f'{statistics.median(pairs):.2f}' if pairs else '-'

            paint_ratio, paint_pair = ratio('paint')
            pss_ratio, _ = ratio('pss')
            alone_ratio, alone_pair = ratio('alone')
            anon_ratio, _ = ratio('anon')
            note = f'  ({unsettled[(c, label)]} unsettled)' if unsettled[(c, label)] else ''
            print(f'{label:12} {len(rounds):2d} {spread(paint):>20} {paint_ratio:>5} {paint_pair:>6} '
                  f'{spread(pss, 1):>18} {pss_ratio:>5} '
                  f'{spread([r["alone"] for r in rounds.values()], 1):>18} {alone_ratio:>5} {alone_pair:>6} '
                  f'{spread([r["anon"] for r in rounds.values()], 1):>17} {anon_ratio:>5} '
                  f'{statistics.median([r["web_anon"] for r in rounds.values()]):8.1f} '
                  f'{statistics.median([r["cpu"] for r in rounds.values()]):7.0f}{note}')


if __name__ == '__main__':
    main()
