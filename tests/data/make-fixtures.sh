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

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
one="testsrc2=size=320x240:rate=30:duration=1"
# H.264 High profile, every picture an AUD, buffering-period and picture
# timing SEI and four slices.
ffmpeg -y -v error -f lavfi -i "$src" -c:v libx264 -profile:v high -preset veryfast -bf 0 -g 30 -b:v 300k \
  -x264-params aud=1:repeat-headers=1:slices=4:nal-hrd=vbr:vbv-maxrate=600:vbv-bufsize=1200 -pix_fmt yuv420p \
  -f h264 h264_high_slices.264
# H.265 with two slices per picture.
ffmpeg -y -v error -f lavfi -i "$one" -c:v libx265 -preset veryfast -crf 32 \
  -x265-params bframes=0:keyint=15:slices=2:log-level=error -pix_fmt yuv420p -f hevc h265_two_slices.265
# H.265 open GOP, 60 pictures: IDR 0, CRA 15 with RASL pictures after it,
# IDR 30, CRA 45 without leading pictures (the second half has no
# B-frames). Only 0, 30 and 45 start a file that decodes whole.
hevc_gop="keyint=15:min-keyint=15:scenecut=0:open-gop=1:log-level=error"
ffmpeg -y -v error -f lavfi -i "$one" -c:v libx265 -preset veryfast -crf 30 \
  -x265-params "bframes=3:$hevc_gop" -pix_fmt yuv420p -f hevc "$tmp/open.265"
ffmpeg -y -v error -f lavfi -i "$one" -c:v libx265 -preset veryfast -crf 30 \
  -x265-params "bframes=0:$hevc_gop" -pix_fmt yuv420p -f hevc "$tmp/clean.265"
cat "$tmp/open.265" "$tmp/clean.265" > h265_open_gop.265
# H.264 whose picture size changes at picture 30: 320x240, then 176x144.
ffmpeg -y -v error -f lavfi -i "$one" -c:v libx264 -profile:v main -preset veryfast -bf 0 -g 15 \
  -x264-params aud=1:repeat-headers=1 -pix_fmt yuv420p -f h264 "$tmp/large.264"
ffmpeg -y -v error -f lavfi -i "testsrc2=size=176x144:rate=30:duration=1" -c:v libx264 -profile:v main \
  -preset veryfast -bf 0 -g 15 -x264-params aud=1:repeat-headers=1 -pix_fmt yuv420p -f h264 "$tmp/small.264"
cat "$tmp/large.264" "$tmp/small.264" > h264_size_change.264
# H.264 High with a B-pyramid: three B pictures between references, the
# middle one itself a reference, so pictures come up to two out of order.
ffmpeg -y -v error -f lavfi -i "$src" -c:v libx264 -profile:v high -preset veryfast -crf 30 -g 30 \
  -x264-params bframes=3:b-pyramid=normal:b-adapt=0:scenecut=0:repeat-headers=1 -pix_fmt yuv420p \
  -f h264 h264_bpyramid.264
# H.265 with B-frames (a pyramid of four) and three slices per picture.
ffmpeg -y -v error -f lavfi -i "$src" -c:v libx265 -preset veryfast -crf 32 \
  -x265-params bframes=4:b-adapt=0:b-pyramid=1:keyint=30:min-keyint=30:scenecut=0:slices=3:log-level=error \
  -pix_fmt yuv420p -f hevc h265_bframes_slices.265
