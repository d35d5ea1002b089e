#!/bin/bash
# gifkit make --lossy beside gifsicle --lossy, on two animations this script draws the same way
# every time: a photo slideshow (five fractal "photos" of 480x360, each panned over 8 frames)
# and a noisy clip (ffmpeg's test pattern at 320x240 with fresh noise in every one of 50
# frames). gifsicle gets gifkit's lossless file (-O3 --lossy=80, and the levels in GS_LEVELS);
# gifkit's levels are listed in LEVELS. For each file: bytes, PSNR (lowest and mean frame)
# against the true-colour frames, and the time, best of RUNS runs. The level of gifkit that
# matches gifsicle's PSNR is read off the table.
# Needs ImageMagick, ffmpeg and gifsicle (apt-get install imagemagick ffmpeg gifsicle). Not
# part of scripts/test.
#
#   bash bench/gifkit/lossy_compare.sh [BUILD_DIR]      (default build/linux)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/linux}
gifkit=$build/bin/gifkit
psnr=$build/bin/gifkit-frame-psnr
work=$build/bench-lossy
levels=${LEVELS:-"0 60 80 90 92 95 100 110 120 140"}
gsLevels=${GS_LEVELS:-"80"}
runs=${RUNS:-3}
convert=/usr/bin/convert
composite=/usr/bin/composite
for tool in gifsicle ffmpeg "$convert"; do
    command -v "$tool" >/dev/null || { echo "lossy_compare: $tool is not installed" >&2; exit 1; }
done
ninja -C "$build" gifkit gifkit-frame-psnr >/dev/null
rm -rf "$work"
mkdir -p "$work/photo" "$work/noisy"

n=0
for seed in 1 2 3 4 5; do
    "$convert" -seed "$seed" -size 520x400 plasma:fractal -blur 0x1 "$work/source.png"
    for k in 0 1 2 3 4 5 6 7; do
        "$convert" "$work/source.png" -crop "480x360+$((k * 2))+$k" +repage \
            "$work/photo/f$(printf %03d $n).png"
        n=$((n + 1))
    done
done
rm "$work/source.png"
ffmpeg -loglevel error -f lavfi -i "testsrc2=size=320x240:rate=10,noise=alls=20:allf=t" \
    -frames:v 50 "$work/noisy/f%03d.png"

# best SECONDS of $runs runs of a command line
best() {
    /usr/bin/python3 - "$runs" "$1" <<'PY'
import subprocess, sys, time
runs, command = int(sys.argv[1]), sys.argv[2]
times = []
for _ in range(runs):
    start = time.perf_counter()
    subprocess.run(command, shell=True, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    times.append(time.perf_counter() - start)
print("%.2f-%.2f" % (min(times), max(times)))
PY
}

echo "| animation | tool | level | bytes | PSNR min / mean dB | time s (range of $runs) |"
echo "|---|---|---|---|---|---|"
# row SET TOOL LEVEL OUT COMMAND: times COMMAND, which writes OUT, and prints its table row
row() {
    local seconds quality
    seconds=$(best "$5")
    quality=$("$psnr" "$4" "${frames[@]}" | awk '{ print $2 " / " $4 }')
    echo "| $1 | $2 | $3 | $(stat -c %s "$4") | $quality | $seconds |"
}

for set in photo noisy; do
    frames=("$work/$set"/f*.png)
    "$gifkit" make --force -q "$work/$set-lossless.gif" "${frames[@]}"
    for level in $levels; do
        out="$work/$set-gifkit-$level.gif"
        row "$set" "gifkit make" "$level" "$out" \
            "'$gifkit' make --force -q --lossy $level '$out' ${frames[*]}"
    done
    for level in $gsLevels; do
        out="$work/$set-gifsicle-$level.gif"
        row "$set" "gifsicle -O3 of gifkit's lossless" "$level" "$out" \
            "gifsicle -O3 --lossy=$level '$work/$set-lossless.gif' -o '$out'"
    done
done
