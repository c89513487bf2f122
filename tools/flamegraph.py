#!/usr/bin/env python3
"""Draws a flame graph as SVG from collapsed stacks, one "a;b;c COUNT" a line, as
`ev40 run --profile FILE.folded` writes them.

    tools/flamegraph.py album.folded album.svg [--title TEXT] [--width PIXELS]

Each box is a function on a stack, as wide as the cycles spent in it and in what it called;
its callers are below it. Boxes narrower than a pixel are left out; the title of each box
(shown on hovering in a browser) gives its cycles and share. Python 3's standard library only.
"""

import argparse
import hashlib
import html
import sys

ROW = 17          # pixels per stack level
MARGIN = 10
HEADER = 34       # room for the title above the graph
MIN_WIDTH = 1.0   # pixels: narrower boxes are not drawn
CHAR_WIDTH = 6.6  # of the 11-pixel font, to fit names into boxes


class Node:
    def __init__(self, name):
        self.name = name
        self.total = 0
        self.children = {}

    def child(self, name):
        if name not in self.children:
            self.children[name] = Node(name)
        return self.children[name]


def read_stacks(path):
    """The call tree of a folded file; a line that is not `STACK COUNT` is an error."""
    root = Node("all")
    with open(path, encoding="utf-8") as lines:
        for number, line in enumerate(lines, 1):
            line = line.rstrip("\n")
            if not line:
                continue
            stack, _, count = line.rpartition(" ")
            if not stack or not count.isdigit():
                raise ValueError(f"{path}:{number}: expected \"a;b;c COUNT\", found {line!r}")
            node = root
            node.total += int(count)
            for name in stack.split(";"):
                node = node.child(name)
                node.total += int(count)
    return root


def colour(name):
    """Warm colours, the same for a name every time."""
    digest = hashlib.md5(name.encode()).digest()
    return f"rgb({205 + digest[0] % 50},{60 + digest[1] % 130},{digest[2] % 55})"


def boxes(node, x, depth, scale, out):
    """(x, depth, width, node) for the node and its descendants wide enough to draw."""
    width = node.total * scale
    if width < MIN_WIDTH:
        return 0
    out.append((x, depth, width, node))
    levels = 0
    for name in sorted(node.children):
        child = node.children[name]
        levels = max(levels, boxes(child, x, depth + 1, scale, out))
        x += child.total * scale
    return levels + 1


def svg(root, title, width):
    scale = (width - 2 * MARGIN) / root.total if root.total else 0
    drawn = []
    levels = boxes(root, MARGIN, 0, scale, drawn)
    height = HEADER + levels * ROW + MARGIN
    parts = [
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
        f'viewBox="0 0 {width} {height}" font-family="Verdana, sans-serif" font-size="11">',
        f'<rect width="{width}" height="{height}" fill="#fdf8f0"/>',
        f'<text x="{width / 2}" y="22" font-size="15" text-anchor="middle">{html.escape(title)}</text>',
    ]
    for x, depth, box_width, node in drawn:
        y = height - MARGIN - (depth + 1) * ROW
        share = 100.0 * node.total / root.total
        label = f"{node.name} ({node.total:,} cycles, {share:.2f} %)"
        parts.append(f'<g><title>{html.escape(label)}</title>'
                     f'<rect x="{x:.2f}" y="{y}" width="{box_width:.2f}" height="{ROW - 1}" '
                     f'fill="{colour(node.name)}" rx="2"/>')
        fits = int((box_width - 6) / CHAR_WIDTH)
        if fits >= 3:
            text = node.name if len(node.name) <= fits else node.name[:fits - 2] + ".."
            parts.append(f'<text x="{x + 3:.2f}" y="{y + ROW - 5}">{html.escape(text)}</text>')
        parts.append("</g>")
    parts.append("</svg>\n")
    return "\n".join(parts)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folded", help="collapsed stacks, one \"a;b;c COUNT\" a line")
    parser.add_argument("svg", help="the SVG file to write")
    parser.add_argument("--title", default="Flame graph", help="the title above the graph")
    parser.add_argument("--width", type=int, default=1200, help="pixels (default 1200)")
    args = parser.parse_args()
    try:
        root = read_stacks(args.folded)
    except (OSError, ValueError) as error:
        sys.exit(f"flamegraph.py: {error}")
    if root.total == 0:
        sys.exit(f"flamegraph.py: {args.folded}: no stacks")
    try:
        with open(args.svg, "w", encoding="utf-8") as out:
            out.write(svg(root, args.title, args.width))
    except OSError as error:
        sys.exit(f"flamegraph.py: {error}")


if __name__ == "__main__":
    main()
