#!/usr/bin/env bash
# Builds the two examples (examples/record_engine.c, record_component.c)
# against a `cmake --install` tree twice, once with pkg-config and the C
# compiler alone and once as a CMake project with find_package, records the
# committed H.264 fixtures with each, and checks every recording with
# ffprobe, a clean ffmpeg decode and pictures equal to the elementary
# stream's.
#
#   examples_test.sh BUILD_DIR CC PKG_CONFIG_LIBDIR [-- EMULATOR...]
#
# PKG_CONFIG_LIBDIR may be empty. APP_CFLAGS carries the sanitizer flags of
# a sanitized build; EXAMPLES_TOOLCHAIN the toolchain file of a cross build.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
data="$(cd "$here/../data" && pwd)"
examples="$(cd "$here/../../examples" && pwd)"
build="$1"
cc="$2"
pc_libdir="$3"
shift 3
emulator=()
if [ $# -gt 0 ] && [ "$1" = "--" ]; then
  shift
  emulator=("$@")
fi
work="$(mktemp -d /tmp/mp4mux_examples_XXXXXX)"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "examples_test: $*" >&2
  exit 1
}
# shellcheck source=install_common.sh
. "$here/install_common.sh"

install_tree "$build" "$pc_libdir"

# 1. pkg-config and the C compiler alone.
mkdir "$work/pkg-config"
flags="$(pkg-config --cflags --libs omx_mp4mux)"
for example in record_engine record_component; do
  # shellcheck disable=SC2086 # the flags are words
  "$cc" -std=c11 -Wall -Wextra -Werror ${APP_CFLAGS:-} -o "$work/pkg-config/$example" \
    "$examples/$example.c" "$examples/h264_stream.c" $flags -lpthread ||
    fail "$example does not build with pkg-config"
done

# 2. The examples' CMake project, finding the package in the prefix.
cmake_args=(-DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" -DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ -n "${APP_CFLAGS:-}" ]; then
  cmake_args+=(-DCMAKE_C_FLAGS="$APP_CFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$APP_CFLAGS")
fi
if [ -n "${EXAMPLES_TOOLCHAIN:-}" ]; then
  # The toolchain searches the target's root only; the package is named.
  cmake_args+=(-DCMAKE_TOOLCHAIN_FILE="$EXAMPLES_TOOLCHAIN" -Domx_mp4mux_DIR:PATH="$libdir/cmake/omx_mp4mux")
fi
cmake -S "$examples" -B "$work/find_package" "${cmake_args[@]}" >"$work/cmake.log" 2>&1 ||
  { cat "$work/cmake.log" >&2; fail "the examples' CMake project does not configure"; }
grep -q "^omx_mp4mux_DIR:PATH=$libdir/cmake/omx_mp4mux\$" "$work/find_package/CMakeCache.txt" ||
  fail "find_package did not take the installed package: $(grep omx_mp4mux_DIR "$work/find_package/CMakeCache.txt")"
cmake --build "$work/find_package" >"$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; fail "the examples do not build with find_package"; }

# Picture hashes of the video of a file, in order.
pictures() {
  ffmpeg -nostdin -v error -i "$1" -map 0:v:0 -f framemd5 - | awk -F', *' '!/^#/ {print $NF}'
}

recorded=0
for input in h264_main.264 h264_high_slices.264; do
  frames="$(ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames \
    -of default=noprint_wrappers=1:nokey=1 "$data/$input")"
  geometry="$(ffprobe -v error -select_streams v -show_entries stream=width,height -of default=noprint_wrappers=1 \
    "$data/$input")"
  expected="$(pictures "$data/$input")"
  for way in pkg-config find_package; do
    for example in record_engine record_component; do
      out="$work/$way-$example-${input%.264}.mp4"
      LD_LIBRARY_PATH="$libdir" "${emulator[@]}" "$work/$way/$example" "$data/$input" "$out" >"$work/run.log" 2>&1 ||
        { cat "$work/run.log" >&2; fail "$way $example did not record $input"; }
      what="$way $example $input"
      v="$(probe "$out" v)"
      expect_line "$what" "$v" codec_name=h264
      expect_line "$what" "$v" "nb_read_frames=$frames"
      while IFS= read -r line; do expect_line "$what" "$v" "$line"; done <<<"$geometry"
      expect_clean_decode "$out"
      [ "$(pictures "$out")" = "$expected" ] || fail "$what: the pictures differ from the elementary stream's"
      recorded=$((recorded + 1))
    done
  done
done
[ -z "$(find /tmp -maxdepth 1 -name 'record_engine_*' -newer "$work/cmake.log" 2>/dev/null)" ] ||
  fail "record_engine left its spill directory behind"
echo "examples_test: both examples built with pkg-config and with find_package; $recorded recordings checked"
