#!/usr/bin/env bash
# Makes the sample streams that scripts/demo records: 4 seconds of 640x360
# video at 30 fps (H.264 and H.265, a sync picture every second), AAC and
# WAV audio. They are committed; rerun only to change them.
set -euo pipefail
cd "$(dirname "$0")"
src="testsrc2=size=640x360:rate=30:duration=4"
ffmpeg -y -v error -f lavfi -i "$src" -c:v libx264 -profile:v main -preset veryfast -bf 0 -g 30 -b:v 600k \
  -x264-params repeat-headers=1 -pix_fmt yuv420p -f h264 sample.264
ffmpeg -y -v error -f lavfi -i "$src" -c:v libx265 -preset veryfast -b:v 400k \
  -x265-params bframes=0:keyint=30:repeat-headers=1:log-level=error -pix_fmt yuv420p -f hevc sample.265
ffmpeg -y -v error -f lavfi -i "sine=frequency=660:sample_rate=44100:duration=4" -ac 2 -c:a aac -b:a 96k \
  -f adts sample.aac
ffmpeg -y -v error -f lavfi -i "sine=frequency=440:sample_rate=16000:duration=4" -ac 1 -c:a pcm_s16le sample.wav
# A telemetry log to attach as metadata: one line every half second.
for ms in $(seq 0 500 3500); do printf '%d\tlat=48.%04d lon=11.%04d\n' "$ms" "$ms" "$((ms / 2))"; done > sample-gps.txt
