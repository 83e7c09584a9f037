#!/usr/bin/env bash
# Makes the H.265 clip of the handler tests and its expected access units, all with FFmpeg:
#   h265_clip.h265   30 pictures of 120x90 (coded as 120x96 with a conformance window) at 25 fps, two
#                    slices each, two B pictures between references, an IDR picture every 12 (closed GOPs)
#                    led by its VPS, SPS and PPS in band, no SEI (Annex-B)
#   h265_clip.txt    one line per access unit in decoding order: its size in the clip, its presentation
#                    time in ms, K for a key frame, and the MD5 of the unit with each NAL unit prefixed by
#                    its 32-bit length (FFmpeg's hash of the packet as an MP4 file holds it)
# Run it here; it needs ffmpeg and ffprobe, which the tests do not.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=120x90:rate=25 -frames:v 30 -pix_fmt yuv420p \
  -c:v libx265 -preset medium -crf 30 \
  -x265-params log-level=error:slices=2:bframes=2:b-adapt=0:keyint=12:min-keyint=12:scenecut=0:open-gop=0:repeat-headers=1 \
  "$work/encoded.mp4"
ffmpeg -hide_banner -loglevel error -y -i "$work/encoded.mp4" -c copy -bsf:v 'filter_units=remove_types=39|40' \
  "$work/clip.mp4"
ffmpeg -hide_banner -loglevel error -y -i "$work/clip.mp4" -c copy -bsf:v hevc_mp4toannexb -f hevc h265_clip.h265

ffmpeg -hide_banner -loglevel error -i "$work/clip.mp4" -c copy -bsf:v hevc_mp4toannexb -f framemd5 - |
  awk -F', *' '!/^#/ { print $5 }' >"$work/sizes"
ffprobe -hide_banner -loglevel error -select_streams v -show_entries packet=pts_time,flags -of csv=p=0 \
  "$work/clip.mp4" | awk -F, '{ printf "%d %s\n", $1 * 1000 + 0.5, ($2 ~ /K/ ? "K" : "-") }' >"$work/times"
ffmpeg -hide_banner -loglevel error -i "$work/clip.mp4" -c copy -f framemd5 - |
  awk -F', *' '!/^#/ { print $6 }' >"$work/hashes"
paste -d' ' "$work/sizes" "$work/times" "$work/hashes" >h265_clip.txt
