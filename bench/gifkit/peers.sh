#!/bin/bash
# gifkit make beside the usual GIF makers on five animations that gifkit-demo-frames draws the
# same way every time: a photo slideshow (40 frames of 480x360), a noisy clip (50 of 320x240), a
# flat cartoon (60 of 400x300), a screen recording (60 of 800x600) and a chart animation (60 of
# 480x360). Every maker is run at its default settings with a delay of 10 cs and an endless loop:
#   gifkit    gifkit make OUT FRAMES (default threads)
#   gifski    gifski --fps 10 --width W -o OUT FRAMES (default quality 90; W the frames' width,
#             which it would otherwise halve on the screen recording)
#   ffmpeg    the two-pass recipe: palettegen, then paletteuse
#   gifsicle  gifsicle -O3 on the ffmpeg file (its palette made by ffmpeg)
#   magick    ImageMagick's convert -delay 10 -loop 0 FRAMES -layers optimize OUT
# For each: bytes, the PSNR of the shown frames against the true-colour frames (mean and worst
# frame, by gifkit-frame-psnr, frame by frame in time: a maker may merge frames that look alike
# into one longer page), wall-clock time over RUNS runs (min-max) and peak resident
# memory (/usr/bin/time -f %M). gifkit's output at -j 1 is checked to equal the default's.
# LOSSY="28" adds a row of gifkit make --lossy N for each level (the default is lossless);
# 28 is the level that compares with gifski's default, which is lossy.
# Writes BUILD/bench-peers/table.md and prints it. Not part of scripts/test.
#
#   RUNS=3 bash bench/gifkit/peers.sh [BUILD_DIR]
#   FRAMES=10 RUNS=1 SCENES="photo cartoon" bash bench/gifkit/peers.sh   # a quick run
#   LOSSY="27 28 29" RUNS=1 SCENES=photo bash bench/gifkit/peers.sh     # lossy levels beside
#
# Needs: apt-get install gifsicle imagemagick ffmpeg; gifski from the npm registry
# (npm install --prefix /opt/peers gifski@1.7.1; its Linux binary is then
# /opt/peers/node_modules/gifski/bin/debian/gifski, or give GIFSKI=PATH). A missing maker is
# left out of the table.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/linux}
bin=$build/bin
work=$build/bench-peers
runs=${RUNS:-3}
scenes=${SCENES:-photo noisy cartoon screen chart}
gifski=${GIFSKI:-/opt/peers/node_modules/gifski/bin/debian/gifski}
convert=/usr/bin/convert  # ImageMagick's own, whatever else is called convert on the PATH
mkdir -p "$work"
ninja -C "$build" gifkit gifkit-demo-frames gifkit-frame-psnr >/dev/null

default_frames() {
    case $1 in photo) echo 40 ;; noisy) echo 50 ;; *) echo 60 ;; esac
}
# gifski halves frames larger than about 800x600 unless told their width.
scene_width() {
    case $1 in noisy) echo 320 ;; cartoon) echo 400 ;; screen) echo 800 ;; *) echo 480 ;; esac
}

# run_timed LABEL COMMAND: runs the shell command RUNS times; prints "min-max s|peak MB".
run_timed() {
    local label=$1 command=$2 times=() peak=0 i line
    for ((i = 0; i < runs; i++)); do
        /usr/bin/time -o "$work/time.txt" -f "%e %M" bash -c "$command" >/dev/null 2>&1
        line=$(tail -1 "$work/time.txt")
        times+=("${line% *}")
        ((${line#* } > peak)) && peak=${line#* }
    done
    printf '%s\n' "${times[@]}" | sort -n | awk -v peak="$peak" \
        'NR == 1 { low = $1 } { high = $1 } END { printf "%.2f-%.2f s|%d MB\n", low, high, peak / 1024 }'
}

table=$work/table.md
{
    echo "| animation | maker | bytes | PSNR mean dB | PSNR worst dB | time | peak memory |"
    echo "|---|---|---|---|---|---|---|"
} >"$table"

for scene in $scenes; do
    frames=${FRAMES:-$(default_frames "$scene")}
    dir=$work/$scene-$frames
    [ -d "$dir" ] || "$bin/gifkit-demo-frames" --scene "$scene" "$dir" "$frames"
    inputs=("$dir"/*.png)
    pattern="$dir/$scene-%04d.png"
    [ "$scene" = screen ] && pattern="$dir/$scene-%03d.png"
    list=$(printf '%q ' "${inputs[@]}")
    out=$work/$scene
    declare -A commands=(
        [gifkit]="'$bin/gifkit' make --force -q '$out-gifkit.gif' $list"
        [gifski]="'$gifski' --quiet --fps 10 --width $(scene_width "$scene") -o '$out-gifski.gif' $list"
        [ffmpeg]="ffmpeg -v error -y -framerate 10 -i '$pattern' -vf palettegen '$out-palette.png' &&
                  ffmpeg -v error -y -framerate 10 -i '$pattern' -i '$out-palette.png' -lavfi paletteuse '$out-ffmpeg.gif'"
        [gifsicle]="ffmpeg -v error -y -framerate 10 -i '$pattern' -vf palettegen '$out-palette.png' &&
                  ffmpeg -v error -y -framerate 10 -i '$pattern' -i '$out-palette.png' -lavfi paletteuse '$out-unoptimised.gif' &&
                  gifsicle -O3 '$out-unoptimised.gif' -o '$out-gifsicle.gif'"
        [magick]="'$convert' -delay 10 -loop 0 $list -layers optimize '$out-magick.gif'"
    )
    for maker in gifkit gifski ffmpeg gifsicle magick; do
        case $maker in
            gifski) [ -x "$gifski" ] || continue ;;
            ffmpeg) command -v ffmpeg >/dev/null || continue ;;
            gifsicle) command -v gifsicle >/dev/null && command -v ffmpeg >/dev/null || continue ;;
            magick) [ -x "$convert" ] || continue ;;
        esac
        measured=$(run_timed "$maker" "${commands[$maker]}")
        file=$out-$maker.gif
        read -r _ worst _ mean _ < <("$bin/gifkit-frame-psnr" --delay 10 "$file" "${inputs[@]}" || echo "min - mean - all -")
        echo "| $scene ($frames frames) | $maker | $(stat -c %s "$file") | $mean | $worst | ${measured%|*} | ${measured#*|} |" >>"$table"
    done
    for level in ${LOSSY:-}; do
        measured=$(run_timed lossy "'$bin/gifkit' make --force -q --lossy $level '$out-lossy.gif' $list")
        read -r _ worst _ mean _ < <("$bin/gifkit-frame-psnr" --delay 10 "$out-lossy.gif" "${inputs[@]}")
        echo "| $scene ($frames frames) | gifkit --lossy $level | $(stat -c %s "$out-lossy.gif") | $mean | $worst | ${measured%|*} | ${measured#*|} |" >>"$table"
    done
    "$bin/gifkit" make --force -q -j 1 "$out-gifkit-j1.gif" "${inputs[@]}"
    cmp -s "$out-gifkit.gif" "$out-gifkit-j1.gif" || echo "peers: $scene: -j 1 and the default differ" >&2
    unset commands
done
cat "$table"
