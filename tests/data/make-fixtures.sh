#!/usr/bin/env bash
# Makes the committed test streams with ffmpeg. They are committed, so the
# tests never depend on the encoder's version; rerun only to change them.
set -euo pipefail
cd "$(dirname "$0")"
src="testsrc2=size=320x240:rate=30:duration=2"
tone="sine=frequency=440:sample_rate=48000:duration=2"
# H.264 Annex B, no B-frames, IDR every 30 frames, AUD and repeated headers.
ffmpeg -y -v error -f lavfi -i "$src" -c:v libx264 -profile:v main -preset veryfast -bf 0 -g 30 \
  -x264-params aud=1:repeat-headers=1 -pix_fmt yuv420p -f h264 h264_main.264
# H.264 Annex B with B-frames (reordered pictures).
ffmpeg -y -v error -f lavfi -i "$src" -c:v libx264 -profile:v high -preset veryfast -bf 2 -g 30 \
  -x264-params repeat-headers=1 -pix_fmt yuv420p -f h264 h264_bframes.264
# H.265 Annex B, no B-frames.
ffmpeg -y -v error -f lavfi -i "$src" -c:v libx265 -preset veryfast -x265-params bframes=0:keyint=30:log-level=error \
  -pix_fmt yuv420p -f hevc h265_main.265
# AAC-LC in ADTS, 48 kHz stereo.
ffmpeg -y -v error -f lavfi -i "$tone" -ac 2 -c:a aac -b:a 96k -f adts aac_48k_stereo.aac
# PCM 16-bit WAV, 16 kHz mono.
ffmpeg -y -v error -f lavfi -i "sine=frequency=440:sample_rate=16000:duration=2" -ac 1 -c:a pcm_s16le pcm_16k_mono.wav
