#!/usr/bin/env python3
"""Draws the hit-to-key latency from the Linux harness's --samples output as an SVG.

    bench/plot-latency.py OUTPUT SVG [TITLE]

OUTPUT is what bench/linux_latency.cpp printed with --samples (on Xvfb or with --kernel in
the test machine); its "samples PAUSE INTENSITY MS..." lines are read, the rest is ignored.
One row per pause and ThreadIntensity, the plain pause beside the waiting one: the box
spans the 25th to the 75th percentile, the bar in it is the median, the whiskers reach
the 1st and the 99th percentile and the dot is the slowest hit, on a logarithmic axis.
The percentiles are taken as the harness takes them, so p50 and p99 match its table.
Standard library only: python3 is all that scripts/install-deps.sh brings for this.
"""

import math
import sys
from xml.sax.saxutils import escape

COLOURS = {"plain": "#c8741e", "waiting": "#2a64b8"}
ORDER = ["plain", "waiting"]


def percentile(values, p):
    # As the harness's Percentile(): the nearest rank, rounding half up.
    ordered = sorted(values)
    return ordered[int(p * (len(ordered) - 1) + 0.5)]


def read_samples(path):
    rows = {}
    with open(path, encoding="utf-8") as output:
        for line in output:
            fields = line.split()
            if len(fields) < 4 or fields[0] != "samples":
                continue
            rows[(fields[1], int(fields[2]))] = [float(v) for v in fields[3:]]
    return rows


def axis_range(low, high):
    # The 1-2-5 steps just outside the data.
    steps = [m * 10.0**e for e in range(-3, 4) for m in (1, 2, 5)]
    lo = max([s for s in steps if s <= low] or [steps[0]])
    hi = min([s for s in steps if s >= high] or [steps[-1]])
    return lo, hi, [s for s in steps if lo <= s <= hi]


def label(ms):
    return f"{ms:g}"


def plot(rows, title, source):
    intensities = sorted({i for _, i in rows})
    everything = [v for values in rows.values() for v in values]
    lo, hi, ticks = axis_range(max(min(everything), 1e-3), max(everything))

    left, right, top, row_h, head_h, group_gap = 170, 30, 78, 20, 16, 10
    plot_w = 520
    width = left + plot_w + right
    groups_h = len(intensities) * (head_h + 2 * row_h + group_gap)
    height = top + groups_h + 58

    def x(ms):
        return left + plot_w * (math.log10(ms) - math.log10(lo)) / (math.log10(hi) - math.log10(lo))

    out = [
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
        f'viewBox="0 0 {width} {height}" font-family="DejaVu Sans, Arial, sans-serif" '
        'font-size="12">',
        f'<rect width="{width}" height="{height}" fill="white"/>',
        f'<text x="{width / 2:.1f}" y="20" text-anchor="middle" font-size="14" '
        f'font-weight="bold">{escape(title)}</text>',
    ]
    # The legend.
    lx = left
    for pause in ORDER:
        out.append(f'<rect x="{lx}" y="32" width="14" height="10" fill="{COLOURS[pause]}" '
                   'fill-opacity="0.35" stroke="' + COLOURS[pause] + '"/>')
        name = "plain pause" if pause == "plain" else "pause that waits on the kit"
        out.append(f'<text x="{lx + 20}" y="41">{name}</text>')
        lx += 110 if pause == "plain" else 210
    out.append(f'<text x="{left}" y="60" fill="#555">box p25–p75, bar p50, whiskers p1–p99, '
               'dot the slowest hit</text>')

    bottom = top + groups_h
    for tick in ticks:
        tx = x(tick)
        out.append(f'<line x1="{tx:.1f}" y1="{top - 6}" x2="{tx:.1f}" y2="{bottom}" '
                   'stroke="#ddd"/>')
        out.append(f'<text x="{tx:.1f}" y="{bottom + 16}" text-anchor="middle">'
                   f'{label(tick)}</text>')
    out.append(f'<text x="{left + plot_w / 2:.1f}" y="{bottom + 34}" text-anchor="middle">'
               'hit to key, ms (logarithmic)</text>')

    y = top
    for intensity in intensities:
        out.append(f'<text x="8" y="{y + 12}" font-weight="bold">'
                   f'ThreadIntensity {intensity} ms</text>')
        y += head_h
        for pause in ORDER:
            values = rows.get((pause, intensity))
            cy = y + row_h / 2
            if values:
                colour = COLOURS[pause]
                p = {q: percentile(values, q) for q in (0.01, 0.25, 0.5, 0.75, 0.99, 1.0)}
                out.append(f'<line x1="{x(p[0.01]):.1f}" y1="{cy}" x2="{x(p[0.99]):.1f}" '
                           f'y2="{cy}" stroke="{colour}"/>')
                for q in (0.01, 0.99):
                    out.append(f'<line x1="{x(p[q]):.1f}" y1="{cy - 5}" x2="{x(p[q]):.1f}" '
                               f'y2="{cy + 5}" stroke="{colour}"/>')
                bx = x(p[0.25])
                bw = max(x(p[0.75]) - bx, 1)
                out.append(f'<rect x="{bx:.1f}" y="{cy - 7}" width="{bw:.1f}" height="14" '
                           f'fill="{colour}" fill-opacity="0.35" stroke="{colour}"/>')
                out.append(f'<line x1="{x(p[0.5]):.1f}" y1="{cy - 7}" x2="{x(p[0.5]):.1f}" '
                           f'y2="{cy + 7}" stroke="{colour}" stroke-width="3"/>')
                out.append(f'<circle cx="{x(p[1.0]):.1f}" cy="{cy}" r="2.5" fill="{colour}"/>')
                out.append(f'<text x="{left - 8}" y="{cy + 4}" text-anchor="end" '
                           f'fill="{colour}">{pause}  {p[0.5]:.2f} / {p[0.99]:.2f}</text>')
            y += row_h
        y += group_gap
    out.append(f'<text x="8" y="60" fill="#555">p50 / p99, ms</text>')
    out.append(f'<text x="8" y="{height - 8}" fill="#555" font-size="10">'
               f'{escape(source)}: {sum(len(v) for v in rows.values())} hits</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main(argv):
    if len(argv) not in (3, 4):
        print("usage: plot-latency.py OUTPUT SVG [TITLE]", file=sys.stderr)
        return 2
    rows = read_samples(argv[1])
    if not rows:
        print(f"plot-latency.py: no samples lines in {argv[1]} (run the harness with --samples)",
              file=sys.stderr)
        return 1
    title = argv[3] if len(argv) == 4 else "Hit to key"
    with open(argv[2], "w", encoding="utf-8") as svg:
        svg.write(plot(rows, title, argv[1]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
