#!/usr/bin/env python3
"""Renders the demonstration's runs that docs/demo.md and the README quote, and prints their figures
as markdown ready to paste: the table of frames 2, 60 and 119, the exposure and median figures of
the paragraph below it, the bokeh sprites of the six-frame runs, and the frame-time totals of the
README's speed note.

    tools/demo_figures.py [--host build/release/host/rp_host] [--out DIR] [--size 1280x720]

The runs take minutes at the default size (the 120-frame run is ./demo's own run). Build the host
first (./demo does, or `cmake --build --preset release --target rp_host`). The output folders are
kept under --out (default: a new temporary folder) and named in the printout.
"""

import argparse
import csv
import os
import subprocess
import sys
import tempfile

# The frames docs/demo.md's table describes, with the words it gives them: the figures come from the
# run, the words are checked by looking at the frames.
TABLE_FRAMES = {
    2: ("still, dim side",
        "the subject at the centre, its upper left lit by the lamp beside it; both lamps beside it as "
        "white cores with halos; the far lamp 30 m out above it with a wide halo; the pillar at the left "
        "edge, the 40 m box and the bright side's sky at the right; beyond the focus the far ground's "
        "checker blurs smoothly into the horizon"),
    60: ("mid-turn", "the turn to the bright side, blurred along the motion"),
    119: ("still, bright side",
          "the 12 m sphere and box and the 40 m box against the bright sky, the warm lamp's glow, the far "
          "lamp and a lamp beside the subject at the left edge, all lamps' cores at 255"),
}
FAR_LAMP = 2  # the lamp 30 m out behind the subject (host/scene/HostScene.cpp)
TURN_STEP_DEGREES = 1.0  # a frame whose yaw moves more than this from the previous one is turning


def run_host(host, out, frames, size, extra=()):
    arguments = [host, "--frames", str(frames), "--size", size, "--out", out, *extra]
    print(f"running: {' '.join(arguments)}", file=sys.stderr)
    result = subprocess.run(arguments, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=False)
    if result.returncode != 0:
        sys.exit(f"demo_figures: the run into {out} failed ({result.returncode}):\n{result.stderr}")
    with open(os.path.join(out, "summary.csv"), newline="", encoding="utf-8") as summary:
        return list(csv.DictReader(summary))


def number(row, column):
    cell = row[column]
    return float(cell) if cell != "" else None


def turning(rows):
    """Per row: whether the camera turns into that frame."""
    flags = [False]
    for previous, row in zip(rows, rows[1:]):
        flags.append(abs(number(row, "camera_yaw_deg") - number(previous, "camera_yaw_deg")) > TURN_STEP_DEGREES)
    return flags


def frame_table(rows):
    lines = ["| frame | camera | exposure | out_p50 | out_p99 | out_at_255 | what it shows |",
             "|---|---|---|---|---|---|---|"]
    for frame, (camera, shows) in TABLE_FRAMES.items():
        if frame >= len(rows):
            continue
        row = rows[frame]
        lines.append(f"| {frame} | {camera} | {number(row, 'exposure'):.3f} | {number(row, 'out_p50'):.3f} | "
                     f"{number(row, 'out_p99'):.3f} | {number(row, 'out_at_255'):.4f} | {shows} |")
    return "\n".join(lines)


def adaptation_paragraph(rows):
    turns = turning(rows)
    first_turn = turns.index(True) if True in turns else len(rows)
    last_turn = len(turns) - 1 - turns[::-1].index(True) if True in turns else len(rows) - 1
    pictures = [i for i, row in enumerate(rows) if row["picture"] == "1"]
    dim = [i for i in pictures if i < first_turn]
    after = [i for i in pictures if i > last_turn]
    if not dim or not after:
        return "(the run has no still frames before or after the turn to quote)"
    highest = max(dim, key=lambda i: number(rows[i], "exposure"))
    last = pictures[-1]
    dim_p50 = [number(rows[i], "out_p50") for i in dim]
    bright = [i for i in pictures if i >= first_turn and number(rows[i], "out_p50") > 0.55]
    peak = max((i for i in pictures if i >= first_turn), key=lambda i: number(rows[i], "out_p50"))
    return (f"The exposure holds within a tenth of 1 while the camera holds still on the dim side "
            f"({number(rows[highest], 'exposure'):.2f} at its highest, frame {highest}), and after the turn "
            f"it comes down ({number(rows[last], 'exposure'):.2f} at frame {last}); the output's median is "
            f"{min(dim_p50):.2f} to {max(dim_p50):.2f} on the dim side and {number(rows[last], 'out_p50'):.2f} "
            f"at the end, above 0.55 (at most {number(rows[peak], 'out_p50'):.3f}, frame {peak}) for "
            f"{len(bright)} frames after the turn while the exposure adapts.\n\n"
            f"(Turn: frames {first_turn} to {last_turn}.)")


def sprite_table(rows_blur, rows_still):
    """The six-frame runs' sprites per frame, with motion blur on and off."""
    lights = sorted(column for column in rows_blur[0] if column.startswith("light") and column.endswith("_sprites"))
    header = "| frame | camera | " + " | ".join(
        f"{label} {column}" for label in ("blur on:", "blur off:") for column in ["scatter_corners", *lights]) + " |"
    lines = [header, "|" + "---|" * (2 + 2 * (1 + len(lights)))]
    for row, still, turns in zip(rows_blur, rows_still, turning(rows_blur)):
        camera = "set-up" if row["picture"] != "1" else ("turning" if turns else "still")
        cells = [row["scatter_corners"], *(row[c] for c in lights),
                 still["scatter_corners"], *(still[c] for c in lights)]
        lines.append(f"| {row['frame']} | {camera} | " + " | ".join(cells) + " |")
    return "\n".join(lines)


def sprite_sentence(rows_blur, rows_still):
    far = f"light{FAR_LAMP}_sprites"
    flags = turning(rows_blur)
    still = [i for i, row in enumerate(rows_blur) if row["picture"] == "1" and not flags[i]]
    moving = [i for i, row in enumerate(rows_blur) if row["picture"] == "1" and flags[i]]
    drawn = [i for i, row in enumerate(rows_still) if row["picture"] == "1"]
    if not still or not drawn:
        return "(the six-frame runs have no still frame with a picture)"

    def spread(values):
        return f"{min(values)}" if min(values) == max(values) else f"{min(values)} to {max(values)}"

    return (f"In a six-frame run at this size the far lamp spreads "
            f"{spread([int(rows_blur[i][far]) for i in still])} sprites of the "
            f"{spread([int(rows_blur[i]['scatter_corners']) for i in still])} the still frames place, and the "
            f"frames where the camera moves with motion blur on place "
            f"{spread([int(rows_blur[i]['scatter_corners']) for i in moving]) if moving else 'none (no such frame)'}; "
            f"with motion blur off the frames place "
            f"{spread([int(rows_still[i]['scatter_corners']) for i in drawn])} sprites, "
            f"{spread([int(rows_still[i][far]) for i in drawn])} of them at the far lamp.")


def frame_time_note(out):
    totals = {}
    with open(os.path.join(out, "run.txt"), encoding="utf-8") as run:
        for line in run:
            name, _, value = line.partition(":")
            totals[name.strip()] = value.strip()
    frame_ms = sum(float(totals[k]) for k in ("game ms total", "kit ms total", "device ms total"))
    return (f"the demonstration's frames take {frame_ms / 1000:.1f} s of frame time (device "
            f"{float(totals['device ms total']) / 1000:.1f} s, kit {float(totals['kit ms total']) / 1000:.1f} s, "
            f"game {float(totals['game ms total']) / 1000:.1f} s); the host's own scene rendering "
            f"{float(totals['scene ms total']) / 1000:.1f} s, the whole run {float(totals['seconds']):.0f} s on "
            f"{totals['device threads']} device threads (load average at the end: {os.getloadavg()[0]:.1f})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--host", default=os.path.join("build", "release", "host", "rp_host"))
    parser.add_argument("--out", help="folder for the runs' output (default: a new temporary folder)")
    parser.add_argument("--size", default="1280x720")
    arguments = parser.parse_args()
    if not os.access(arguments.host, os.X_OK):
        sys.exit(f"demo_figures: no host program at {arguments.host}: build it first "
                 "(cmake --preset release && cmake --build --preset release --target rp_host)")
    out = arguments.out or tempfile.mkdtemp(prefix="demo-figures-")
    main_out, blur_out, still_out = (os.path.join(out, name) for name in ("demo", "six", "six-no-motion-blur"))

    rows = run_host(arguments.host, main_out, 120, arguments.size)
    rows_blur = run_host(arguments.host, blur_out, 6, arguments.size)
    rows_still = run_host(arguments.host, still_out, 6, arguments.size, ["--no-motion-blur"])

    print(f"<!-- rp_host --frames 120 --size {arguments.size}; the runs are in {out} -->\n")
    print(f"Measured with `rp_host --frames 120 --size {arguments.size}` (the `./demo` run; `summary.csv` "
          "figures):\n")
    print(frame_table(rows) + "\n")
    print(adaptation_paragraph(rows) + "\n")
    print("### Bokeh sprites of the six-frame runs\n")
    print(sprite_sentence(rows_blur, rows_still) + "\n")
    print(sprite_table(rows_blur, rows_still) + "\n")
    print("### README, speed\n")
    print(frame_time_note(main_out))


if __name__ == "__main__":
    main()
