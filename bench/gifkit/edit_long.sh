#!/bin/bash
# gifkit edit on a long animation beside gifsicle: FRAMES (default 1000) true-colour frames of
# 480x360 drawn by gifkit-demo-frames (the clip scene), made into an optimised file by gifkit
# make and into a file of whole frames by edit --unoptimize; then each edit of both files, by
# gifkit and by gifsicle, RUNS times (default 3): the wall-clock times (min-max), the peak
# resident memory (from wait4) and the output's bytes. The metadata edits (delays, loop, page
# lists) copy the pages' blocks; --optimize and --unoptimize compose every frame. Not part of
# scripts/test; needs gifsicle (apt-get install gifsicle).
#
#   FRAMES=1000 RUNS=3 bash bench/gifkit/edit_long.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/linux}
frames=${FRAMES:-1000}
work=$build/bench-edit-long
gifkit=$build/bin/gifkit
mkdir -p "$work"
if [ ! -s "$work/optimised-$frames.gif" ]; then
    rm -rf "$work/clip"
    "$build/bin/gifkit-demo-frames" --scene clip "$work/clip" "$frames" >/dev/null
    "$gifkit" make -q --force "$work/optimised-$frames.gif" "$work"/clip/*.png
    "$gifkit" edit -q --force "$work/optimised-$frames.gif" -o "$work/whole-$frames.gif" --unoptimize
    rm -rf "$work/clip"
fi
last=$frames
/usr/bin/python3 - "${RUNS:-3}" "$work" "$gifkit" "$frames" "$here" <<PY
import os, sys
sys.path.insert(0, sys.argv[5])
import timed_runs
runs, work, gifkit, frames = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
out = os.path.join(work, "out.gif")
edits = [  # (name, gifkit options, gifsicle arguments before and after the input)
    ("delays", ["--delay", "5"], ["-d5"], []),
    ("loop", ["--loop", "3"], ["--loopcount=3"], []),
    ("pages backwards", ["--pages", f"{frames}-1"], [], ["#-1-0"]),
    ("every other page", ["--pages", ",".join(str(p) for p in range(1, int(frames) + 1, 2))], [],
     [f"#{p}" for p in range(0, int(frames), 2)]),
    ("--optimize", ["--optimize"], ["-O3"], []),
    ("--unoptimize", ["--unoptimize"], ["--unoptimize"], []),
]

def measure(command):
    return timed_runs.measure(command, runs, out)

print("| input | edit | tool | time | peak memory | bytes |")
print("|---|---|---|---|---|---|")
for kind in ("optimised", "whole"):
    path = os.path.join(work, f"{kind}-{frames}.gif")
    label = f"{kind} ({os.path.getsize(path):,} B)"
    for name, options, before, after in edits:
        print(f"| {label} | {name} | gifkit | " +
              measure([gifkit, "edit", "-q", "--force", path, "-o", out, *options]) + " |")
        print(f"| {label} | {name} | gifsicle | " +
              measure(["gifsicle", *before, path, *after, "-o", out]) + " |")
PY
