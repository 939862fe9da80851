#!/usr/bin/env bash
# Generates the benchmark inputs into bench/data/ (git-ignored) with ffmpeg.
# Existing files are kept, so a rerun only makes what is missing; pass
# --force to make everything again. Video has no B-frames, so decoding order
# is presentation order and every muxer writes the same samples.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
data="$here/data"
mkdir -p "$data"
force=0
[ "${1:-}" = "--force" ] && force=1

# make NAME ARGS...: runs ffmpeg into a temporary name and renames on success,
# so an interrupted run never leaves a short file that looks finished.
make() {
  local name="$1"; shift
  if [ $force -eq 0 ] && [ -s "$data/$name" ]; then return 0; fi
  echo "making $name"
  ffmpeg -y -v error "$@" "$data/$name.part"
  mv "$data/$name.part" "$data/$name"
}

h264() { # NAME SIZE SECONDS BITRATE
  make "$1" -f lavfi -i "testsrc2=size=$2:rate=30:duration=$3" -c:v libx264 -preset ultrafast \
    -b:v "$4" -bf 0 -g 60 -x264-params repeat-headers=1 -pix_fmt yuv420p -f h264
}
h265() { # NAME SIZE SECONDS
  make "$1" -f lavfi -i "testsrc2=size=$2:rate=30:duration=$3" -c:v libx265 -preset ultrafast \
    -b:v 4M -x265-params bframes=0:keyint=60:log-level=error -pix_fmt yuv420p -f hevc
}
aac() { # NAME SECONDS
  make "$1" -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$2" -ac 2 -c:a aac -b:a 128k -f adts
}

# The long 1080p stream dominates; the others run beside it.
h264 h264_1080p_10min.264 1920x1080 600 8M &
pids=($!)
h264 h264_240p_60min.264 320x240 3600 100k &
pids+=($!)
(
  h265 h265_720p_1min.265 1280x720 60
  h264 h264_240p_30s.264 320x240 30 100k
  aac aac_10min.aac 600
  aac aac_60min.aac 3600
  aac aac_1min.aac 60
  aac aac_30s.aac 30
) &
pids+=($!)
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
exit $status
