#!/bin/bash
# gifkit info and extract beside gifsicle (--info, --explode), on the files of make_gifs.py and
# on the corpus: the best of several runs of each, in one table. Not part of scripts/test.
#
#   bash bench/gifkit/compare.sh [BUILD_DIR]      (default build/linux)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/linux}
gifkit=$build/bin/gifkit
corpus=${GIF_CORPUS_DIR:-$root/../shared/corpus}
work=$build/bench-gifkit
command -v gifsicle >/dev/null || { echo "gifsicle is needed (apt-get install gifsicle)"; exit 1; }
/usr/bin/python3 "$here/make_gifs.py" "$work/files"
many=("$corpus"/conformance/*.gif "$corpus"/gif-test-suite/gifs/*.gif)
# The corpus ten times over, as links with names of their own.
mkdir -p "$work/many"
for k in 0 1 2 3 4 5 6 7 8 9; do
    for file in "${many[@]}"; do ln -sf "$file" "$work/many/$k-$(basename "$file")"; done
done
manyTen=("$work"/many/*.gif)

# best SECONDS of RUNS runs of a command line (output thrown away)
best() {
    local runs=$1; shift
    /usr/bin/python3 - "$runs" "$@" <<'PY'
import subprocess, sys, time
runs, command = int(sys.argv[1]), sys.argv[2]
times = []
for _ in range(runs):
    start = time.perf_counter()
    subprocess.run(command, shell=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    times.append(time.perf_counter() - start)
print("%.3f" % min(times))
PY
}

row() {  # name, gifkit command, gifsicle command; best of RUNS runs (default 15)
    local ours theirs
    ours=$(best "${RUNS:-15}" "$2")
    theirs=$(best "${RUNS:-15}" "$3")
    printf "| %-44s | %8s | %8s | %6s |\n" "$1" "$ours" "$theirs" \
        "$(/usr/bin/python3 -c "print('%.2f' % ($ours / max($theirs, 1e-6)))")"
}

f=$work/files
out=$work/out
rm -rf "$out"; mkdir -p "$out/k" "$out/s"
echo "| job                                          | gifkit s | gifsicle | ratio |"
echo "|----------------------------------------------|----------|----------|-------|"
row "info, ${#many[@]} corpus files" "$gifkit info ${many[*]}" "gifsicle --info ${many[*]}"
row "info, ${#many[@]} corpus files, -j 1" "$gifkit info -j 1 ${many[*]}" "gifsicle --info ${many[*]}"
row "info, ${#manyTen[@]} files" "$gifkit info ${manyTen[*]}" "gifsicle --info ${manyTen[*]}"
row "info, ${#manyTen[@]} files, -j 1" "$gifkit info -j 1 ${manyTen[*]}" "gifsicle --info ${manyTen[*]}"
row "info, 60 pages of 640x480" "$gifkit info $f/anim60.gif" "gifsicle --info $f/anim60.gif"
row "info, 10,000 pages" "$gifkit info $f/pages10k.gif" "gifsicle --info $f/pages10k.gif"
row "info, 10,000 pages, -j 1" "$gifkit info -j 1 $f/pages10k.gif" "gifsicle --info $f/pages10k.gif"
row "info, 100 pages of noise (30 MB)" "$gifkit info $f/noise100.gif" "gifsicle --info $f/noise100.gif"
row "info, 100 pages of noise (30 MB), -j 1" "$gifkit info -j 1 $f/noise100.gif" "gifsicle --info $f/noise100.gif"
RUNS=5
row "extract --pages, 100 pages of 640x480" "$gifkit extract --force -o $out/k $f/anim100.gif" \
    "gifsicle --explode -o $out/s/x $f/anim100.gif"
row "extract --pages, 100 pages, -j 1" "$gifkit extract -j 1 --force -o $out/k $f/anim100.gif" \
    "gifsicle --explode -o $out/s/x $f/anim100.gif"
row "extract --frames, 100 pages of 640x480" "$gifkit extract --frames --force -o $out/k $f/anim100.gif" \
    "gifsicle --explode -o $out/s/x $f/anim100.gif"
row "info --check, 100 pages of 640x480" "$gifkit info --check $f/anim100.gif" "gifsicle --info $f/anim100.gif"
