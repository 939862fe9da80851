#!/usr/bin/env bash
# Builds the Debian packages of a build tree (cpack -G DEB into a temporary
# directory) and checks their split: the runtime package holds the versioned
# shared libraries only, the development package the headers, linker names,
# pkg-config and CMake files, the tools package mp4rec; every ELF file is
# stripped and its debug sections lie in the matching -dbgsym package. Then
# mp4rec, unpacked from the runtime and tools packages alone, records a
# fixture, checked with ffprobe and ffmpeg.
#
#   package_test.sh BUILD_DIR [-- EMULATOR...]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
data="$(cd "$here/../data" && pwd)"
build="$1"
shift
emulator=()
if [ $# -gt 0 ] && [ "$1" = "--" ]; then
  shift
  emulator=("$@")
fi
work="$(mktemp -d /tmp/mp4mux_package_XXXXXX)"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "package_test: $*" >&2
  exit 1
}

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }

one() {
  local found
  found="$(find "$work/out" -maxdepth 1 -name "$1" | head -n 1)"
  [ -n "$found" ] || fail "no package $1 in: $(ls "$work/out")"
  echo "$found"
}
runtime="$(one 'libomx-mp4mux[0-9]*_*.deb')"
dev="$(one 'libomx-mp4mux-dev_*.deb')"
tools="$(one 'omx-mp4mux-tools_*.deb')"
runtime_dbg="$(one 'libomx-mp4mux[0-9]*-dbgsym_*.ddeb')"
tools_dbg="$(one 'omx-mp4mux-tools-dbgsym_*.ddeb')"

files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||'; }

# Each package holds what it must and nothing of the others.
expect_only() {
  local deb="$1" pattern="$2" list
  list="$(files "$deb")"
  [ -n "$list" ] || fail "$(basename "$deb") is empty"
  local stray
  stray="$(grep -Ev "$pattern" <<<"$list" || true)"
  [ -z "$stray" ] || fail "$(basename "$deb") holds what belongs elsewhere:"$'\n'"$stray"
}
expect_has() {
  grep -qx "$2" <<<"$(files "$1")" || fail "$(basename "$1") lacks $2"
}
expect_only "$runtime" '^usr/lib/lib[a-z0-9_]+\.so\.[0-9]+(\.[0-9]+)*$'
expect_has "$runtime" 'usr/lib/libomx_mp4mux\.so\.[0-9]*'
expect_only "$dev" '^usr/(share/doc/omx_mp4mux/examples/(CMakeLists\.txt|[a-z0-9_]+\.[ch])|include/omx_mp4mux/.*\.h|lib/lib[a-z0-9_]+\.so|lib/pkgconfig/omx_mp4mux\.pc|lib/cmake/omx_mp4mux/.*\.cmake)$'
expect_has "$dev" 'usr/include/omx_mp4mux/engine/mp4mux.h'
expect_has "$dev" 'usr/include/omx_mp4mux/component/omx_mp4mux_component.h'
expect_has "$dev" 'usr/lib/libomx_mp4mux.so'
expect_has "$dev" 'usr/lib/cmake/omx_mp4mux/omx_mp4mux-config.cmake'
expect_has "$dev" 'usr/share/doc/omx_mp4mux/examples/record_component.c'
expect_only "$tools" '^usr/(bin/mp4rec|share/man/man1/mp4rec\.1\.gz|share/bash-completion/completions/mp4rec)$'
for deb in "$runtime_dbg" "$tools_dbg"; do
  expect_only "$deb" '^usr/lib/debug/\.build-id/[0-9a-f]{2}/[0-9a-f]+\.debug$'
done
runtime_name="$(dpkg-deb -f "$runtime" Package)"
for deb in "$dev" "$tools"; do
  depends="$(dpkg-deb -f "$deb" Depends)"
  grep -q "$runtime_name (= " <<<"$depends" ||
    fail "$(basename "$deb") does not depend on $runtime_name of its version"
done

# Stripped files, with their debug sections in the dbgsym packages.
for deb in "$runtime" "$tools" "$runtime_dbg" "$tools_dbg"; do
  dpkg-deb -x "$deb" "$work/root"
done
elves=0
while IFS= read -r -d '' f; do
  elves=$((elves + 1))
  sections="$("${READELF:-readelf}" -S "$f" 2>/dev/null || true)"
  if grep -q '\.debug_info' <<<"$sections"; then fail "${f#"$work/root"/} is not stripped"; fi
  id="$("${READELF:-readelf}" -n "$f" | sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p')"
  [ -n "$id" ] || fail "${f#"$work/root"/} has no build id"
  debug="$work/root/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"
  [ -f "$debug" ] || fail "no debug file for ${f#"$work/root"/}"
  sections="$("${READELF:-readelf}" -S "$debug" 2>/dev/null || true)"
  grep -q '\.debug_info' <<<"$sections" || fail "$debug holds no debug sections"
done < <(find "$work/root/usr/lib" "$work/root/usr/bin" -maxdepth 1 -type f -print0)
[ "$elves" -ge 2 ] || fail "only $elves ELF files unpacked"

# The tool runs from the runtime and tools packages alone: it loads the
# library by its SONAME, without the development package's linker names.
"${emulator[@]}" "$work/root/usr/bin/mp4rec" record --video "$data/h264_main.264" --audio "$data/aac_48k_stereo.aac" \
  --out-dir "$work/rec" --name packaged --quiet >"$work/rec.log" 2>&1 ||
  { cat "$work/rec.log" >&2; fail "mp4rec of the packages did not record"; }
file="$work/rec/packaged.mp4"
probe="$(ffprobe -v error -count_frames -show_entries stream=codec_name,nb_read_frames -of default=noprint_wrappers=1 "$file")"
grep -qx 'codec_name=h264' <<<"$probe" || fail "no H.264 stream in the recording: $probe"
grep -qx 'codec_name=aac' <<<"$probe" || fail "no AAC stream in the recording: $probe"
grep -qx 'nb_read_frames=60' <<<"$probe" || fail "not the fixture's 60 pictures: $probe"
errors="$(ffmpeg -nostdin -v error -i "$file" -f null - 2>&1)" || fail "ffmpeg failed: $errors"
[ -z "$errors" ] || fail "ffmpeg reported: $errors"
echo "package_test: $(basename "$runtime") $(basename "$dev") $(basename "$tools") and their dbgsym packages; $elves stripped ELF files; packaged mp4rec recorded"
