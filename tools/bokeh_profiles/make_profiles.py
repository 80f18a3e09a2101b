#!/usr/bin/env python3
"""Writes src/GPU/GPUDepthOfFieldBokehProfiles.cpp: the six built-in optical bokeh profiles.

A profile is 128 columns x 64 rows of 0xAARRGGBB words. Row y stands for the disc radius
r = (64 - y - 0.5) / 64 (row 0 the rim, row 63 the centre); the columns run over one further
parameter of the lens (the side of the focus plane and how far from it). The colour bytes hold the
square root of the linear intensity (the builders decode them with the power 2), so the whole
model works in that amplitude domain, in byte units:

  amplitude(x, y) = (1 - w(x)) * G(x) * M(y'(x, y)) + w(x) * core(y)

- M is the radial amplitude of the middle column (64), per channel: a monotone cubic
  (Fritsch-Carlson) through anchor rows. Where a profile has given middle-column texels they are
  anchors, so column 64 reproduces them exactly (G(64) = 1, w(64) = 0, no warp there).
- y' warps the radius: r' = r^k(x) with k(64) = 1. k > 1 widens the bright core, k < 1 pulls the
  rim inwards and leaves a darker, more centre-heavy disc.
- G is a gain over the columns; its single peak places the brightest texel (in the centre row,
  since every M rises towards the centre).
- core (profile 5 only) is a grey disc, bright out to about half the radius and dark at the rim,
  peaking at one row close to the centre; its weight w grows from 0 at the middle column to 1 at
  the last one, where it alone reaches 255, once. Those columns hold the most centre-heavy light
  of the profile once every column carries the same disc energy, which the script checks by
  following the builder's minimum-size image, column normalisation and brightest-column search.
- Row 0 is black in every column; alpha is constant down each column and V-shaped across
  (piecewise linear between knots, lowest at one column).

Every knot and anchor below is an integer or a ratio chosen by hand; G, k and w are piecewise
linear between their knots. The script checks every given value and property before it writes,
and stops with an error if one fails. Run it from anywhere; it writes next to the sources:

  python3 tools/bokeh_profiles/make_profiles.py
"""
import math
import os
import sys

W, H = 128, 64
MID = W // 2


def linear(knots, x):
    """Piecewise-linear value at x of knots [(x0, v0), ...] sorted by x, held at the ends."""
    if x <= knots[0][0]:
        return float(knots[0][1])
    for (x0, v0), (x1, v1) in zip(knots, knots[1:]):
        if x <= x1:
            return v0 + (v1 - v0) * (x - x0) / (x1 - x0)
    return float(knots[-1][1])


def monotone_cubic(xs, ys):
    """Fritsch-Carlson monotone cubic through (xs, ys); returns f(x), held at the ends."""
    n = len(xs)
    d = [(ys[i + 1] - ys[i]) / (xs[i + 1] - xs[i]) for i in range(n - 1)]
    m = [0.0] * n
    m[0], m[-1] = d[0], d[-1]
    for i in range(1, n - 1):
        m[i] = 0.0 if d[i - 1] * d[i] <= 0 else (d[i - 1] + d[i]) / 2
    for i in range(n - 1):
        if d[i] == 0:
            m[i] = m[i + 1] = 0.0
            continue
        a, b = m[i] / d[i], m[i + 1] / d[i]
        s = a * a + b * b
        if s > 9:
            t = 3 / math.sqrt(s)
            m[i], m[i + 1] = t * a * d[i], t * b * d[i]

    def f(x):
        if x <= xs[0]:
            return float(ys[0])
        if x >= xs[-1]:
            return float(ys[-1])
        i = max(j for j in range(n - 1) if xs[j] <= x)
        h = xs[i + 1] - xs[i]
        t = (x - xs[i]) / h
        h00 = 2 * t ** 3 - 3 * t ** 2 + 1
        h10 = t ** 3 - 2 * t ** 2 + t
        h01 = -2 * t ** 3 + 3 * t ** 2
        h11 = t ** 3 - t ** 2
        return h00 * ys[i] + h10 * h * m[i] + h01 * ys[i + 1] + h11 * h * m[i + 1]

    return f


# Given values (the checks below); the rest of each profile is this script's choice.
GIVEN = {
    0: dict(alpha={0: 139, 32: 87, 64: 99, 96: 148, 127: 182}, lowest=(47, 57),
            middle={8: (5, 1, 5), 32: (18, 32, 30), 56: (65, 60, 52)}, brightest=(62, 63, None)),
    1: dict(alpha={}, lowest=(62, 43), middle={}, brightest=(60, 63, None)),
    2: dict(alpha={}, lowest=(63, 39), middle={}, brightest=(61, 63, None)),
    3: dict(alpha={}, lowest=(62, 42), middle={}, brightest=(63, 63, None)),
    4: dict(alpha={}, lowest=(63, 29), middle={}, brightest=(64, 63, None)),
    5: dict(alpha={0: 148, 32: 104, 64: 14, 96: 106, 127: 147}, lowest=(63, 13),
            middle={8: (169, 169, 169), 32: (187, 187, 187), 56: (191, 191, 191)},
            brightest=(127, 58, (255, 255, 255, 147))),
}

PROFILES = {
    # Warm chromatic disc, darkest alpha left of the middle, bright core just left of the middle.
    0: dict(alpha=[(0, 139), (32, 87), (47, 57), (64, 99), (96, 148), (127, 182)],
            anchors={0: (0, 0, 0), 8: (5, 1, 5), 32: (18, 32, 30), 56: (65, 60, 52), 63: (72, 66, 57)},
            gain=[(0, 0.55), (40, 0.86), (58, 1.0), (62, 1.12), (64, 1.0), (90, 0.82), (127, 0.6)],
            warp=[(0, 0.45), (64, 1.0), (127, 1.8)]),
    1: dict(alpha=[(0, 150), (32, 96), (62, 43), (96, 120), (127, 170)],
            anchors={0: (0, 0, 0), 8: (10, 6, 4), 32: (40, 34, 26), 56: (88, 80, 66), 63: (96, 88, 73)},
            gain=[(0, 0.5), (40, 0.85), (60, 1.1), (64, 1.0), (127, 0.55)],
            warp=[(0, 0.5), (64, 1.0), (127, 1.6)]),
    2: dict(alpha=[(0, 160), (32, 100), (63, 39), (96, 110), (127, 175)],
            anchors={0: (0, 0, 0), 8: (4, 8, 12), 32: (28, 38, 48), 56: (70, 82, 92), 63: (78, 90, 100)},
            gain=[(0, 0.6), (40, 0.9), (61, 1.1), (64, 1.0), (127, 0.6)],
            warp=[(0, 0.55), (64, 1.0), (127, 1.7)]),
    3: dict(alpha=[(0, 140), (32, 92), (62, 42), (96, 118), (127, 165)],
            anchors={0: (0, 0, 0), 8: (8, 8, 8), 32: (36, 36, 36), 56: (84, 84, 84), 63: (92, 92, 92)},
            gain=[(0, 0.55), (40, 0.85), (63, 1.1), (64, 1.0), (127, 0.6)],
            warp=[(0, 0.5), (64, 1.0), (127, 1.5)]),
    # The object's default shape, which the depth of field draws unless told otherwise: a nearly
    # even disc, as a thin lens with a round pupil gives, only a little darker towards the rim
    # (0.6 of the centre's intensity there, 0.9 at half the radius). A centre-heavy disc here
    # (0.01 at the rim, 0.1 at half the radius) kept most of the light well inside the blur
    # circle, and the background looked blurred by about half of it.
    4: dict(alpha=[(0, 130), (32, 80), (63, 29), (96, 100), (127, 160)],
            anchors={0: (0, 0, 0), 2: (150, 170, 145), 8: (170, 190, 165), 32: (190, 208, 184),
                     56: (200, 216, 194), 63: (204, 220, 198)},
            gain=[(0, 0.5), (40, 0.8), (64, 1.1), (66, 1.0), (127, 0.6)],
            warp=[(0, 0.5), (64, 1.0), (127, 1.6)]),
    # Nearly flat grey disc in the middle; towards the last columns a bright core takes over, so
    # those columns hold the most centre-heavy light.
    5: dict(alpha=[(0, 148), (32, 104), (63, 13), (64, 14), (96, 106), (127, 147)],
            anchors={0: (0, 0, 0), 2: (150, 150, 150), 8: (169, 169, 169), 32: (187, 187, 187),
                     56: (191, 191, 191), 63: (192, 192, 192)},
            gain=[(0, 0.7), (64, 1.0), (127, 1.0)],
            warp=[(0, 0.6), (64, 1.0), (127, 1.0)],
            core=dict(row=58, slope=1.5, edge=28, weight=[(0, 0.0), (64, 0.0), (127, 1.0)])),
}


def build(spec):
    chans = []
    rows = sorted(spec["anchors"])
    for c in range(3):
        chans.append(monotone_cubic(rows, [spec["anchors"][r][c] for r in rows]))
    core = spec.get("core")
    table = [[0] * W for _ in range(H)]
    for x in range(W):
        a = int(round(linear(spec["alpha"], x)))
        g = linear(spec["gain"], x)
        k = linear(spec["warp"], x)
        w = linear(core["weight"], x) if core else 0.0
        for y in range(H):
            rgb = [0, 0, 0]
            if y > 0:
                r = (H - y - 0.5) / H
                yw = H - 0.5 - H * r ** k
                core_v = 0.0
                if core:
                    t = min(1.0, y / core["edge"])
                    core_v = (255.0 - core["slope"] * abs(y - core["row"])) * t * t * (3 - 2 * t)
                for c in range(3):
                    v = (1 - w) * g * chans[c](min(max(yw, 0.0), H - 1)) + w * core_v
                    rgb[c] = max(0, min(255, int(math.floor(v + 0.5))))
            table[y][x] = (a << 24) | (rgb[0] << 16) | (rgb[1] << 8) | rgb[2]
    return table


def channels(word):
    return (word >> 16) & 255, (word >> 8) & 255, word & 255, word >> 24


def peak_column(table, p=2.0):
    """The brightest column of the builder's normalised minimum-size image (defaults: no colour
    matrix, luminance exponent 1), followed step by step in double precision."""
    def Q(v):
        return 255 if v >= 1 else 0 if v <= 0 else int(v * 255.9999)
    lin = [[[(((table[y][x] >> (16 - 8 * c)) & 255) / 255.0) ** p for c in range(3)] for x in range(W)]
           for y in range(H)]
    E = [sum((1.0 / H) * 2 * math.pi * ((H - y - 0.5) / H) * lin[y][MID][c] for y in range(H)) for c in range(3)]
    m = min(E)
    k = [m / e for e in E]
    top = max(max(lin[y][x][c] for y in range(H) for x in range(W)) * k[c] for c in range(3))
    f = [kc / top for kc in k]
    T = [2 / math.pi * sum(math.pi * ((H - y - 0.5) / H) / H * lin[y][MID][c] * f[c] for y in range(H))
         for c in range(3)]
    level0 = [[[Q(math.sqrt(lin[y][x][c] * f[c])) / 255.0 for c in range(3)] for x in range(W)] for y in range(H)]
    hm = 16
    rows = H // hm
    best, best_l = 0, 0.0
    for x in range(W):
        col = [[Q(math.sqrt(sum(level0[y][x][c] ** 2 for y in range(rows * j, rows * j + rows)) / rows)) / 255.0
                for c in range(3)] for j in range(hm)]
        S = [sum(math.pi * (hm - i - 0.5) / hm * col[i][c] ** 2 / hm for i in range(hm)) for c in range(3)]
        q = [0.0, 0.0, 0.0]
        for i in range(hm):
            for c in range(3):
                v = Q(math.sqrt(col[i][c] ** 2 * T[c] / (S[c] * 2 / math.pi))) / 255.0 if S[c] > 0 else 0.0
                q[c] += v * v
        lum = 0.7152 * q[1] + 0.2126 * q[0] + 0.0722 * q[2]
        if lum > best_l:
            best, best_l = x, lum
    return best


def check(i, table):
    given = GIVEN[i]
    fail = []
    alpha = [table[0][x] >> 24 for x in range(W)]
    for x in range(W):
        if any(table[y][x] >> 24 != alpha[x] for y in range(H)):
            fail.append("alpha not constant in column %d" % x)
        if any(channels(table[0][x])[:3]):
            fail.append("row 0 not black in column %d" % x)
    for x, a in given["alpha"].items():
        if alpha[x] != a:
            fail.append("alpha %d at column %d, not %d" % (alpha[x], x, a))
    lx, la = given["lowest"]
    if alpha[lx] != la or any(alpha[x] <= la for x in range(W) if x != lx):
        fail.append("alpha lowest is not %d at column %d only" % (la, lx))
    if any(alpha[x + 1] > alpha[x] for x in range(lx)) or any(alpha[x + 1] < alpha[x] for x in range(lx, W - 1)):
        fail.append("alpha not V-shaped")
    for y, rgb in given["middle"].items():
        if channels(table[y][MID])[:3] != rgb:
            fail.append("middle column row %d is %s, not %s" % (y, channels(table[y][MID])[:3], rgb))
    bx, by, texel = given["brightest"]
    luma = lambda w: 0.2126 * channels(w)[0] + 0.7152 * channels(w)[1] + 0.0722 * channels(w)[2]
    top = luma(table[by][bx])
    for y in range(H):
        for x in range(W):
            if (x, y) != (bx, by) and (luma(table[y][x]) >= top or sum(channels(table[y][x])[:3]) >=
                                       sum(channels(table[by][bx])[:3])):
                fail.append("texel (%d, %d) is as bright as (%d, %d)" % (x, y, bx, by))
    if texel is not None and channels(table[by][bx]) != texel:
        fail.append("brightest texel is %s, not %s" % (channels(table[by][bx]), texel))
    j = peak_column(table)
    print("profile %d: brightest normalised column %d, peak position %g" % (i, j, (j + 1) / W))
    if i == 5 and j < 115:
        fail.append("the brightest normalised column is %d, not one of the last" % j)
    return fail


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(here, "..", "..", "src", "GPU", "GPUDepthOfFieldBokehProfiles.cpp")
    tables = []
    for i in range(6):
        table = build(PROFILES[i])
        fail = check(i, table)
        if fail:
            sys.exit("profile %d: %s" % (i, "; ".join(fail[:5])))
        tables.append(table)
    lines = [
        "// The six built-in optical bokeh profiles, 128 columns x 64 rows of 0xAARRGGBB each (row 0 the",
        "// rim, row 63 the centre; colour bytes hold the square root of the intensity). Written by",
        "// tools/bokeh_profiles/make_profiles.py, which documents the model: edit the script, not this file.",
        '#include "GPUDepthOfFieldBokeh.h"',
        "",
        "namespace PPFX {",
        "",
        "// clang-format off",
        "const uint32_t g_aauiBokehOpticsProfile[kBokehOpticsProfiles]",
        "                                       [kBokehOpticsProfileWidth * kBokehOpticsProfileHeight] = {",
    ]
    for table in tables:
        lines.append("    {")
        words = [table[y][x] for y in range(H) for x in range(W)]
        for at in range(0, len(words), 8):
            lines.append("        " + " ".join("0x%08x," % w for w in words[at:at + 8]))
        lines.append("    },")
    lines += ["};", "// clang-format on", "", "}  // namespace PPFX", ""]
    with open(out, "w") as f:
        f.write("\n".join(lines))
    print("wrote", os.path.normpath(out))


if __name__ == "__main__":
    main()
