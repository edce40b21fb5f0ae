#!/usr/bin/env python3
"""Draws bench/run's TCP, UDP and TLS figures as a plain SVG chart.

    summary_chart.py FIGURES.tsv OUT.svg

FIGURES.tsv is what bench/run writes: "# name<TAB>value" lines about the
run, then "system<TAB>figure<TAB>value". One panel per figure, one bar per
system in the run's order; a value with a mark (">=", "*") is drawn as its
number and labelled as written. Only the standard library is used.
"""
import re
import sys
from xml.sax.saxutils import escape

PANELS = [
    ("tcp1", "TCP lines/s, 1 connection", "higher is better"),
    ("tcp8", "TCP lines/s, 8 connections", "higher is better"),
    ("tcpcpu1", "CPU µs per TCP line, 1 connection", "lower is better"),
    ("tcpcpu8", "CPU µs per TCP line, 8 connections", "lower is better"),
    ("udpfull1000", "UDP 1000 B at full speed: handled/s", "higher is better"),
    ("tls1", "TLS lines/s, 1 connection", "higher is better"),
    ("tls8", "TLS lines/s, 8 connections", "higher is better"),
    ("tlscpu1", "CPU µs per TLS line, 1 connection", "lower is better"),
    ("tlscpu8", "CPU µs per TLS line, 8 connections", "lower is better"),
    ("tlsconnect", "new TLS connections/s", "higher is better"),
]

# Ours in one colour family, the yardstick and the peers in others.
COLOURS = {
    "qdsyslog32": "#1f5fa8",
    "qdsyslog32-null": "#4f8fd0",
    "qdsyslog32-console": "#8fb8e6",
    "qdsyslog32-baseline": "#7a7a9a",
    "minimal": "#2e8b57",
}
PEER_COLOUR = "#c0504d"

BAR_HEIGHT = 16
BAR_GAP = 4
LABEL_WIDTH = 150
PLOT_WIDTH = 360
VALUE_WIDTH = 90
PANEL_GAP = 34
WIDTH = LABEL_WIDTH + PLOT_WIDTH + VALUE_WIDTH + 20


def number(text):
    found = re.search(r"[0-9]+(\.[0-9]+)?", text)
    return float(found.group(0)) if found else None


def shown(value, figure):
    """1234567 as 1.23M, 12345 as 12k, 0.123 as 0.123: what fits beside a bar."""
    plain = number(value)
    if plain is None:
        return value
    marks = value.replace(re.search(r"[0-9]+(\.[0-9]+)?", value).group(0), "{}")
    if figure.startswith(("tcpcpu", "tlscpu")):
        text = f"{plain:.3f}".rstrip("0").rstrip(".")
    elif plain >= 1e6:
        text = f"{plain / 1e6:.2f}M"
    elif plain >= 1e4:
        text = f"{plain / 1e3:.0f}k"
    else:
        text = f"{plain:g}"
    return marks.format(text)


def read(path):
    about, figures, order = {}, {}, []
    with open(path, encoding="utf-8") as source:
        for line in source:
            line = line.rstrip("\n")
            if line.startswith("# "):
                name, _, value = line[2:].partition("\t")
                about[name] = value
                continue
            parts = line.split("\t")
            if len(parts) != 3:
                continue
            system, figure, value = parts
            figures[(system, figure)] = value
    order = about.get("systems", "").split()
    return about, figures, order


def draw(about, figures, order):
    out = []
    y = 54
    for figure, title, hint in PANELS:
        rows = [(s, figures[(s, figure)]) for s in order if (s, figure) in figures and number(figures[(s, figure)]) is not None]
        if not rows:
            continue
        top = max(number(v) for _, v in rows) or 1.0
        out.append(f'<text x="10" y="{y}" class="title">{escape(title)}'
                   f' <tspan class="hint">({escape(hint)})</tspan></text>')
        y += 8
        for system, value in rows:
            length = PLOT_WIDTH * number(value) / top
            colour = COLOURS.get(system, PEER_COLOUR)
            out.append(f'<text x="{LABEL_WIDTH - 6}" y="{y + BAR_HEIGHT - 4}" class="label">{escape(system)}</text>')
            out.append(f'<rect x="{LABEL_WIDTH}" y="{y}" width="{length:.1f}" height="{BAR_HEIGHT}" fill="{colour}"/>')
            out.append(f'<text x="{LABEL_WIDTH + length + 5:.1f}" y="{y + BAR_HEIGHT - 4}" class="value">'
                       f'{escape(shown(value, figure))}</text>')
            y += BAR_HEIGHT + BAR_GAP
        y += PANEL_GAP - BAR_GAP
    heading = "bench/run"
    if about.get("date"):
        heading += f", {about['date']}"
    if about.get("cpus"):
        heading += f", {about['cpus']} CPUs"
    if about.get("load"):
        heading += f", load average {about['load'].split()[0]} at the start"
    svg = [
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{y}" viewBox="0 0 {WIDTH} {y}">',
        "<style>text { font-family: sans-serif; font-size: 12px; fill: #222 }"
        " .title { font-weight: bold; font-size: 13px } .hint { font-weight: normal; fill: #666 }"
        " .label { text-anchor: end } .heading { font-size: 11px; fill: #555 }</style>",
        f'<rect width="{WIDTH}" height="{y}" fill="#fff"/>',
        f'<text x="10" y="18" class="heading">{escape(heading)}</text>',
        f'<text x="10" y="32" class="heading">{escape(about.get("command", ""))}</text>',
    ]
    return "\n".join(svg + out + ["</svg>", ""])


def main():
    if len(sys.argv) != 3:
        sys.stderr.write("usage: summary_chart.py FIGURES.tsv OUT.svg\n")
        return 2
    about, figures, order = read(sys.argv[1])
    with open(sys.argv[2], "w", encoding="utf-8") as target:
        target.write(draw(about, figures, order))
    return 0


if __name__ == "__main__":
    sys.exit(main())
