#!/bin/bash
# gifkit make on a long animation: FRAMES (default 1500) true-colour frames of 480x360 drawn by
# gifkit-demo-frames (the clip scene: a shaded ball over a still, finely textured background),
# optimised at the default threads and at -j 1, and with -O0: the wall-clock time and the peak
# resident memory of each run (from wait4, by timed_runs.py), and the file's size;
# with a second gifkit (an older build, say), both side by side. Not part of scripts/test.
#
#   FRAMES=1500 RUNS=3 bash bench/gifkit/make_long.sh [BUILD_DIR] [OTHER_GIFKIT]
#   SETS='|-j 1' ...   the option sets to run, split by '|' (default '|-j 1|-O0'; '' the default)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/linux}
other=${2:-}
frames=${FRAMES:-1500}
work=$build/bench-make-long
mkdir -p "$work"
if [ "$(ls "$work"/clip/*.png 2>/dev/null | wc -l)" != "$frames" ]; then
    rm -rf "$work/clip"
    "$build/bin/gifkit-demo-frames" --scene clip "$work/clip" "$frames"
fi

measure() {  # measure LABEL GIFKIT OPTIONS...: the runs' times (min-max), peak memory, bytes
    /usr/bin/python3 - "${RUNS:-3}" "$work" "$here" "$@" <<'PY'
import glob, os, sys
sys.path.insert(0, sys.argv[3])
import timed_runs
runs, work, label, gifkit, options = int(sys.argv[1]), sys.argv[2], sys.argv[4], sys.argv[5], sys.argv[6:]
frames = sorted(glob.glob(os.path.join(work, "clip", "*.png")))
out = os.path.join(work, "out.gif")
row = timed_runs.measure([gifkit, "make", "--force", *options, out, *frames], runs, out)
print(f"| {label} | {' '.join(options) or '(default)'} | {row} |")
PY
}

echo "| gifkit | options | time | peak memory | bytes |"
echo "|---|---|---|---|---|"
IFS='|' read -r -a sets <<<"${SETS-|-j 1|-O0}"
[ ${#sets[@]} -gt 0 ] || sets=("")
for options in "${sets[@]}"; do
    # shellcheck disable=SC2086
    measure this "$build/bin/gifkit" $options
    # shellcheck disable=SC2086
    [ -z "$other" ] || measure other "$other" $options
done
