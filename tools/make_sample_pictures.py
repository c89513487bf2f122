#!/usr/bin/env python3
"""Draws the four sample pictures of the photo frame and writes them as the 4-bit BMP files the
firmware reads: ARBOL (a tree on a hill) and PICACHU (a cat) at 320 x 240, MINIARBOL and
MINIPICACHU as their 128 x 96 versions.

Every picture is drawn from shapes in a resolution-free 4 x 3 plane, so the small versions are
drawn afresh, not shrunk. The output is byte-for-byte reproducible: no randomness beyond a fixed
seed, no dependence on the host.

Usage: tools/make_sample_pictures.py [OUTPUT_DIR]   (default: assets/ next to this script)
"""

import math
import os
import random
import struct
import sys

PIXEL_DATA_OFFSET = 14 + 40 + 16 * 4  # file header, info header, palette: 118
SAMPLES = 3  # per axis, per pixel


def clamp(v, lo=0.0, hi=1.0):
    return lo if v < lo else hi if v > hi else v


def smooth(edge0, edge1, v):
    t = clamp((v - edge0) / (edge1 - edge0))
    return t * t * (3 - 2 * t)


def in_ellipse(x, y, cx, cy, rx, ry):
    dx, dy = (x - cx) / rx, (y - cy) / ry
    return dx * dx + dy * dy <= 1.0


def in_triangle(x, y, a, b, c):
    def side(p, q):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])
    s1, s2, s3 = side(a, b), side(b, c), side(c, a)
    return (s1 >= 0 and s2 >= 0 and s3 >= 0) or (s1 <= 0 and s2 <= 0 and s3 <= 0)


def near_segment(x, y, a, b, width):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    t = clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy))
    px, py = ax + t * dx - x, ay + t * dy - y
    return px * px + py * py <= width * width


# ---------------------------------------------------------------------------------------------
# ARBOL: a broad tree on a hill under a morning sky, with the sun low on the left.

def make_tree_scene():
    rng = random.Random(1994)
    # Canopy: overlapping leaf clusters, each shaded as a ball lit from the upper left.
    clusters = [(2.15, 0.95, 0.62), (1.55, 1.15, 0.45), (2.75, 1.15, 0.47), (2.1, 0.45, 0.42),
                (1.75, 0.62, 0.35), (2.55, 0.62, 0.36), (1.35, 1.45, 0.3), (2.95, 1.5, 0.32)]
    for _ in range(14):
        a = rng.uniform(0, 2 * math.pi)
        d = rng.uniform(0.25, 0.7)
        clusters.append((2.15 + math.cos(a) * d * 1.2, 0.95 + math.sin(a) * d * 0.8,
                         rng.uniform(0.14, 0.24)))
    branches = [((2.1, 2.35), (2.12, 1.2), 0.085), ((2.12, 1.55), (1.6, 1.1), 0.045),
                ((2.12, 1.45), (2.7, 1.05), 0.045), ((2.12, 1.25), (2.15, 0.6), 0.04)]
    grass = [(rng.uniform(0, 4), rng.uniform(2.15, 3.0)) for _ in range(160)]

    def hill_top(x):
        return 2.2 - 0.25 * math.cos((x - 2.1) * 0.9) + 0.04 * math.sin(x * 3.1)

    def shade(x, y):
        for cx, cy, r in reversed(clusters):
            if in_ellipse(x, y, cx, cy, r, r * 0.9):
                lx, ly = (x - cx) / r, (y - cy) / r
                light = clamp(0.55 - 0.45 * (lx * 0.6 + ly * 0.8))
                return 0.12 + 0.38 * light
        for a, b, w in branches:
            if near_segment(x, y, a, b, w):
                return 0.1 + 0.12 * smooth(a[0] - w, a[0] + w, x)
        top = hill_top(x)
        if y >= top:
            for gx, gy in grass:
                if abs(x - gx) < 0.012 and gy - 0.08 < y < gy and gy > hill_top(gx):
                    return 0.3
            shadow = 0.12 if in_ellipse(x, y, 2.35, 2.3, 0.9, 0.12) else 0.0
            return 0.42 + 0.25 * smooth(top, 3.0, y) - shadow
        if in_ellipse(x, y, 0.7, 0.7, 0.28, 0.28):
            return 1.0
        glow = math.exp(-((x - 0.7) ** 2 + (y - 0.7) ** 2) * 1.6)
        return clamp(0.58 + 0.22 * (y / 2.2) + 0.25 * glow)

    return shade


# ---------------------------------------------------------------------------------------------
# PICACHU slot: a striped cat's face, looking out of the frame.

def make_cat_scene():
    head = (2.0, 1.7, 1.05, 0.9)
    ears = [((1.1, 1.25), (1.25, 0.35), (1.8, 0.95)), ((2.9, 1.25), (2.75, 0.35), (2.2, 0.95))]
    inner_ears = [((1.28, 1.1), (1.33, 0.6), (1.68, 0.98)), ((2.72, 1.1), (2.67, 0.6), (2.32, 0.98))]
    eyes = [(1.58, 1.55), (2.42, 1.55)]
    whiskers = [((1.55, 2.1), (0.5, 1.95)), ((1.55, 2.18), (0.45, 2.25)), ((1.55, 2.26), (0.6, 2.55)),
                ((2.45, 2.1), (3.5, 1.95)), ((2.45, 2.18), (3.55, 2.25)), ((2.45, 2.26), (3.4, 2.55))]

    def fur(x, y):
        cx, cy, rx, ry = head
        stripes = 0.0
        if y < 1.3 and abs(x - cx) < 0.35:
            stripes = 0.18 * (0.5 + 0.5 * math.cos((x - cx) * 28))
        elif abs(x - cx) > 0.65:
            stripes = 0.16 * (0.5 + 0.5 * math.cos((y - cy + abs(x - cx) * 0.5) * 24))
        light = clamp(0.75 - 0.25 * ((x - cx) / rx * 0.5 + (y - cy) / ry * 0.7))
        return 0.35 + 0.35 * light - stripes

    def shade(x, y):
        for a, b in whiskers:
            if near_segment(x, y, a, b, 0.012):
                return 0.95
        for cx, cy in eyes:
            if in_ellipse(x, y, cx, cy, 0.24, 0.17):
                if in_ellipse(x, y, cx - 0.06, cy - 0.06, 0.04, 0.04):
                    return 1.0
                if in_ellipse(x, y, cx, cy, 0.07, 0.15):
                    return 0.02
                return 0.72 + 0.2 * smooth(cy + 0.17, cy - 0.17, y)
            if in_ellipse(x, y, cx, cy, 0.28, 0.21):
                return 0.08
        if in_triangle(x, y, (1.88, 1.9), (2.12, 1.9), (2.0, 2.05)):
            return 0.25
        if near_segment(x, y, (2.0, 2.05), (2.0, 2.18), 0.014) or \
           near_segment(x, y, (2.0, 2.18), (1.85, 2.28), 0.014) or \
           near_segment(x, y, (2.0, 2.18), (2.15, 2.28), 0.014):
            return 0.15
        if in_ellipse(x, y, 1.82, 2.2, 0.24, 0.17) or in_ellipse(x, y, 2.18, 2.2, 0.24, 0.17) or \
           in_ellipse(x, y, 2.0, 2.4, 0.2, 0.14):
            return 0.9
        for tri in inner_ears:
            if in_triangle(x, y, *tri):
                return 0.8
        cx, cy, rx, ry = head
        if in_ellipse(x, y, cx, cy, rx, ry) or any(in_triangle(x, y, *tri) for tri in ears):
            return fur(x, y)
        if in_ellipse(x, y, 2.0, 3.2, 1.5, 0.75):
            return fur(x, y) - 0.1
        # Background: soft light behind the head, darker corners.
        d = math.hypot((x - 2.0) / 2.0, (y - 1.5) / 1.5)
        return clamp(0.92 - 0.55 * d * d)

    return shade


# ---------------------------------------------------------------------------------------------

def render(shade, width, height):
    """Average luminance (0 black .. 1 white) of each pixel, over SAMPLES x SAMPLES points."""
    sx, sy = 4.0 / width, 3.0 / height
    image = []
    for row in range(height):
        line = []
        for col in range(width):
            total = 0.0
            for j in range(SAMPLES):
                y = (row + (j + 0.5) / SAMPLES) * sy
                for i in range(SAMPLES):
                    total += shade((col + (i + 0.5) / SAMPLES) * sx, y)
            line.append(clamp(total / (SAMPLES * SAMPLES)))
        image.append(line)
    return image


def to_sixteen_levels(image):
    """Floyd-Steinberg error diffusion to the palette indices 0 (black) .. 15 (white)."""
    height, width = len(image), len(image[0])
    work = [[v * 15.0 for v in line] for line in image]
    levels = []
    for y in range(height):
        out = []
        for x in range(width):
            old = work[y][x]
            new = int(clamp(round(old), 0, 15))
            out.append(new)
            err = old - new
            if x + 1 < width:
                work[y][x + 1] += err * 7 / 16
            if y + 1 < height:
                if x > 0:
                    work[y + 1][x - 1] += err * 3 / 16
                work[y + 1][x] += err * 5 / 16
                if x + 1 < width:
                    work[y + 1][x + 1] += err * 1 / 16
        levels.append(out)
    return levels


def bmp_bytes(levels):
    """A standard 4-bit uncompressed BMP: grey-ramp palette, rows stored bottom-up, left pixel in
    the high nibble. Widths are multiples of 8, so the rows need no padding."""
    height, width = len(levels), len(levels[0])
    assert width % 8 == 0
    pixels = bytearray()
    for line in reversed(levels):
        for x in range(0, width, 2):
            pixels.append(line[x] << 4 | line[x + 1])
    size = PIXEL_DATA_OFFSET + len(pixels)
    header = b"BM" + struct.pack("<IHHI", size, 0, 0, PIXEL_DATA_OFFSET)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 4, 0, len(pixels), 2835, 2835, 16, 16)
    palette = b"".join(bytes((v * 17, v * 17, v * 17, 0)) for v in range(16))
    return header + info + palette + bytes(pixels)


PICTURES = [
    ("ARBOL", make_tree_scene, 320, 240),
    ("PICACHU", make_cat_scene, 320, 240),
    ("MINIARBOL", make_tree_scene, 128, 96),
    ("MINIPICACHU", make_cat_scene, 128, 96),
]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "assets")
    os.makedirs(out_dir, exist_ok=True)
    for name, scene, width, height in PICTURES:
        data = bmp_bytes(to_sixteen_levels(render(scene(), width, height)))
        path = os.path.join(out_dir, name + ".bmp")
        with open(path, "wb") as f:
            f.write(data)
        print(f"{path}: {width} x {height}, {len(data)} bytes")


if __name__ == "__main__":
    main()
