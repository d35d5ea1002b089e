#!/bin/bash
# gifkit edit --scale beside gifsicle --scale: FRAMES (default 380) true-colour frames of
# 480x360 drawn by gifkit-demo-frames (the clip scene) and 60 frames of its pixel-art sprite
# (800x600), each made into an animation by gifkit make; then each edit of both files (scales,
# a size, a crop) by gifkit (default box filter, frames mapped to the colours they had; at the
# default threads and at -j 1) and by gifsicle, RUNS times (default 5): wall-clock times
# (min-max), peak resident memory (from wait4) and the output's bytes. Not part of
# scripts/test; needs gifsicle (apt-get install gifsicle).
#
#   FRAMES=380 RUNS=5 bash bench/gifkit/edit_scale.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/linux}
frames=${FRAMES:-380}
work=$build/bench-edit-scale
gifkit=$build/bin/gifkit
mkdir -p "$work"
for scene in clip sprite; do
    count=$frames
    [ "$scene" = sprite ] && count=60
    if [ ! -s "$work/$scene-$count.gif" ]; then
        rm -rf "$work/$scene"
        "$build/bin/gifkit-demo-frames" --scene "$scene" "$work/$scene" "$count" >/dev/null
        "$gifkit" make -q --force "$work/$scene-$count.gif" "$work/$scene"/*.png
        rm -rf "$work/$scene"
    fi
done
/usr/bin/python3 - "${RUNS:-5}" "$work" "$gifkit" "$frames" "$here" <<'PY'
import os, sys
sys.path.insert(0, sys.argv[5])
import timed_runs
runs, work, gifkit, frames = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
out = os.path.join(work, "out.gif")

def measure(command):
    return timed_runs.measure(command, runs, out)

# Each edit as gifkit's options and gifsicle's.
edits = (("--scale 0.5", ["--scale", "0.5"], ["--scale", "0.5"]),
         ("--scale 2", ["--scale", "2"], ["--scale", "2"]),
         ("--resize 300x_", ["--resize", "300x_"], ["--resize-width", "300"]),
         ("--crop 40,30,400x270 --scale 0.5", ["--crop", "40,30,400x270", "--scale", "0.5"],
          ["--crop", "40,30+400x270", "--scale", "0.5"]))
print("| input | edit | tool | time | peak memory | bytes |")
print("|---|---|---|---|---|---|")
for name in (f"clip-{frames}.gif", "sprite-60.gif"):
    path = os.path.join(work, name)
    label = f"{name} ({os.path.getsize(path):,} B)"
    for edit, ours, theirs in edits:
        for tool, command in (
                ("gifkit", [gifkit, "edit", "-q", "--force", path, "-o", out] + ours),
                ("gifkit -j 1", [gifkit, "edit", "-q", "--force", path, "-o", out] + ours +
                 ["-j", "1"]),
                ("gifsicle", ["gifsicle"] + theirs + [path, "-o", out])):
            print(f"| {label} | {edit} | {tool} | " + measure(command) + " |")
PY
