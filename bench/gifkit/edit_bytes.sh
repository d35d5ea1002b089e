#!/bin/bash
# gifkit edit --optimize and --unoptimize beside gifsicle -O3 and gifsicle --unoptimize on every
# animation (more than one page) of the corpus: the bytes of each output, as a Markdown table,
# with the input's own size and a total. A gifsicle failure shows as "-"; "kept" marks a file
# gifsicle declines to unoptimise ("too complex": local tables or transparency), writing its
# pages as they are, which are then no whole frames to compare with. Not part of scripts/test; needs gifsicle (apt-get install
# gifsicle).
#
#   bash bench/gifkit/edit_bytes.sh [BUILD_DIR] [CORPUS_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/linux}
corpus=${2:-$root/../shared/corpus}
[ -d "$corpus" ] || corpus=/work/shared/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$build/bin/gifkit" "$corpus" "$work" <<'PY'
import glob, os, re, subprocess, sys
gifkit, corpus, work = sys.argv[1:4]

declined = False

def size(command, out):
    global declined
    if os.path.exists(out):
        os.remove(out)
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    declined = "too complex to unoptimize" in done.stderr
    return os.path.getsize(out) if done.returncode == 0 and os.path.exists(out) else None

def pages(path):
    info = subprocess.run([gifkit, "info", path], capture_output=True, text=True)
    found = re.search(r"(\d+) pages?", info.stdout)
    return int(found.group(1)) if info.returncode == 0 and found else 0

out = os.path.join(work, "out.gif")
rows, totals = [], [0, 0, 0, 0, 0]
for path in sorted(glob.glob(os.path.join(corpus, "**", "*.gif"), recursive=True)):
    if pages(path) < 2:
        continue
    sizes = [os.path.getsize(path),
             size([gifkit, "edit", "-q", "--force", path, "-o", out, "--optimize"], out),
             size(["gifsicle", "-O3", path, "-o", out], out),
             size([gifkit, "edit", "-q", "--force", path, "-o", out, "--unoptimize"], out),
             size(["gifsicle", "--unoptimize", path, "-o", out], out)]
    kept = declined
    if None in sizes[1:4:2]:
        continue  # gifkit cannot edit it (damaged): nothing to compare
    both = all(s is not None for s in sizes) and not kept
    if both:
        totals = [t + s for t, s in zip(totals, sizes)]
    cells = ["-" if s is None else f"{s:,}" for s in sizes]
    if kept:
        cells[4] += " (kept)"
    marks = []
    if sizes[2] is not None and sizes[1] > sizes[2]:
        marks.append(f"optimize +{sizes[1] - sizes[2]}")
    if sizes[4] is not None and sizes[3] > sizes[4] and not kept:
        marks.append(f"unoptimize +{sizes[3] - sizes[4]}")
    rows.append(f"| {os.path.relpath(path, corpus)} | " + " | ".join(cells) + f" | {', '.join(marks)} |")
print("| file | input | gifkit --optimize | gifsicle -O3 | gifkit --unoptimize | gifsicle --unoptimize | gifkit larger |")
print("|---|---|---|---|---|---|---|")
print("\n".join(rows))
print("| total (files gifsicle unoptimised) | " + " | ".join(f"{t:,}" for t in totals) + " | |")
PY
