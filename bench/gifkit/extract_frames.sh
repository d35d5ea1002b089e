#!/bin/bash
# extract --frames on the two animations it is slowest on, a 150-frame 800x600 screen recording
# and a 30-frame 800x600 sprite animation (made from gifkit-demo-frames by make), the best of
# several runs; with a second gifkit (an older build, say), both side by side. Not part of
# scripts/test.
#
#   bash bench/gifkit/extract_frames.sh [BUILD_DIR] [OTHER_GIFKIT]    (default build/linux)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/linux}
other=${2:-}
gifkit=$build/bin/gifkit
work=$build/bench-extract-frames
rm -rf "$work"; mkdir -p "$work/screen" "$work/sprite" "$work/out"
"$build/bin/gifkit-demo-frames" --scene screen "$work/screen" 150 >/dev/null
"$build/bin/gifkit-demo-frames" --scene sprite "$work/sprite" 30 >/dev/null
"$gifkit" make --delay 4 "$work/screen.gif" "$work"/screen/*.png
"$gifkit" make --delay 4 "$work/sprite.gif" "$work"/sprite/*.png

best() {  # best seconds of RUNS runs of a command line
    /usr/bin/python3 - "${RUNS:-5}" "$1" <<'PY'
import subprocess, sys, time
runs, command = int(sys.argv[1]), sys.argv[2]
times = []
for _ in range(runs):
    start = time.perf_counter()
    subprocess.run(command, shell=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=True)
    times.append(time.perf_counter() - start)
print("%.3f" % min(times))
PY
}

bytes() { du -sb "$work/out" | cut -f1; }

echo "| file       | gifkit s | bytes     | other s | bytes     | speed-up |"
echo "|------------|----------|-----------|---------|-----------|----------|"
for name in screen sprite; do
    run="rm -rf $work/out && $gifkit extract --frames -o $work/out $work/$name.gif"
    ours=$(best "$run"); ourBytes=$(bytes)
    if [ -n "$other" ]; then
        run="rm -rf $work/out && $other extract --frames -o $work/out $work/$name.gif"
        theirs=$(best "$run"); theirBytes=$(bytes)
        printf "| %-10s | %8s | %9s | %7s | %9s | %8s |\n" "$name" "$ours" "$ourBytes" "$theirs" \
            "$theirBytes" "$(/usr/bin/python3 -c "print('%.2f' % ($theirs / $ours))")"
    else
        printf "| %-10s | %8s | %9s | %7s | %9s | %8s |\n" "$name" "$ours" "$ourBytes" - - -
    fi
done
