#!/usr/bin/env bash
# Installs a build into a fresh prefix, builds tests/install/app.c against
# the installed headers and library with nothing but the C compiler and
# pkg-config, records the committed fixtures with it and checks the
# recordings with ffprobe and ffmpeg.
#
#   install_test.sh BUILD_DIR CC PKG_CONFIG_LIBDIR [OUT_DIR] [-- EMULATOR...]
#
# PKG_CONFIG_LIBDIR may be empty (the host's default search path). The
# recordings are left in OUT_DIR when one is given (it must exist), else in
# a temporary directory that is removed. The application runs through
# EMULATOR when one is given.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
data="$(cd "$here/../data" && pwd)"
build="$1"
cc="$2"
pc_libdir="$3"
shift 3
out=""
if [ $# -gt 0 ] && [ "$1" != "--" ]; then
  out="$1"
  shift
fi
emulator=()
if [ $# -gt 0 ] && [ "$1" = "--" ]; then
  shift
  emulator=("$@")
fi

work="$(mktemp -d /tmp/mp4mux_install_XXXXXX)"
trap 'rm -rf "$work"' EXIT
if [ -z "$out" ]; then
  out="$work/out"
  mkdir "$out"
fi

fail() {
  echo "install_test: $*" >&2
  exit 1
}
# shellcheck source=install_common.sh
. "$here/install_common.sh"

install_tree "$build" "$pc_libdir"
for header in engine/mp4mux.h bitstream/bs_types.h common/mp4mux_callbacks.h common/mp4mux_error.h; do
  [ -f "$prefix/include/omx_mp4mux/$header" ] || fail "$header not installed"
done
# The recorder's manual page and completion, where a build made them.
if [ -f "$build/share/man/man1/mp4rec.1.gz" ]; then
  [ -f "$prefix/share/man/man1/mp4rec.1.gz" ] || fail "mp4rec.1.gz not installed"
  [ -f "$prefix/share/bash-completion/completions/mp4rec" ] || fail "bash completion of mp4rec not installed"
fi

flags="$(pkg-config --cflags --libs omx_mp4mux)"
# shellcheck disable=SC2086 # the flags are words
# APP_CFLAGS carries the sanitizer flags of a sanitized build: its library
# needs the sanitizer runtime loaded first.
"$cc" -std=c11 -Wall -Wextra -Werror ${APP_CFLAGS:-} -o "$work/app" "$here/app.c" $flags ||
  fail "the application does not build against the installed headers"

# Records into out/name with the given inputs; prints the app's line.
record() {
  local name="$1"
  shift
  LD_LIBRARY_PATH="$libdir" "${emulator[@]}" "$work/app" "$out/$name" "$@" ||
    fail "recording $name failed"
}

check() {
  local file="$out/$1" summary="$2" video audio
  video="$(sed -n 's/.*: \([0-9]*\) video frames.*/\1/p' <<<"$summary")"
  audio="$(sed -n 's/.*, \([0-9]*\) audio frames.*/\1/p' <<<"$summary")"
  [ "$video" = 60 ] || fail "$1: the app read $video pictures of the fixture, not 60"
  local v
  v="$(probe "$file" v)"
  for line in codec_name=h264 width=320 height=240 nb_read_frames=60 duration=2.000000; do
    expect_line "$1 video" "$v" "$line"
  done
  if [ "$audio" != 0 ]; then
    local a
    a="$(probe "$file" a)"
    for line in codec_name=aac sample_rate=48000 channels=2 "nb_read_frames=$audio"; do
      expect_line "$1 audio" "$a" "$line"
    done
  fi
  expect_clean_decode "$file"
}

s1="$(record h264.mp4 "$data/h264_main.264")"
check h264.mp4 "$s1"
s2="$(record h264_aac.mp4 "$data/h264_main.264" "$data/aac_48k_stereo.aac")"
check h264_aac.mp4 "$s2"
[ -z "$(find "$out" -name '*.tmp')" ] || fail "spill files left behind"
echo "install_test: installed, built and recorded: $s1; $s2"
