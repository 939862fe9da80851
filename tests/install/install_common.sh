# Shell helpers of the installed-tree tests (sourced). The caller defines
# fail() and $work (a temporary directory).

# Installs BUILD_DIR into $work/prefix; sets prefix, libdir and
# PKG_CONFIG_PATH (plus PKG_CONFIG_LIBDIR when $2 is not empty) and checks
# that pkg-config's flags point into the prefix.
install_tree() {
  local build="$1" pc_libdir="$2" pcfile flags
  prefix="$work/prefix"
  cmake --install "$build" --prefix "$prefix" >"$work/install.log" ||
    { cat "$work/install.log" >&2; fail "cmake --install failed"; }
  pcfile="$(find "$prefix" -name omx_mp4mux.pc -path '*/pkgconfig/*' | head -n 1)"
  [ -n "$pcfile" ] || fail "no omx_mp4mux.pc under $prefix"
  libdir="$(dirname "$(dirname "$pcfile")")"
  [ -f "$libdir/libomx_mp4mux.so" ] || fail "libomx_mp4mux.so not installed in $libdir"
  export PKG_CONFIG_PATH="$(dirname "$pcfile")"
  if [ -n "$pc_libdir" ]; then export PKG_CONFIG_LIBDIR="$pc_libdir"; fi
  # The flags must point into the prefix, never back into the source tree.
  flags="$(pkg-config --cflags --libs omx_mp4mux)"
  case "$flags" in
    *"$prefix"*) ;;
    *) fail "pkg-config flags do not point into the prefix: $flags" ;;
  esac
}

# ffprobe's key=value lines of one stream (v or a) of a file.
probe() {
  ffprobe -v error -count_frames -select_streams "$2" \
    -show_entries stream=codec_name,width,height,sample_rate,channels,nb_read_frames,duration \
    -of default=noprint_wrappers=1 "$1"
}

expect_line() {
  local what="$1" text="$2" line="$3"
  grep -qx "$line" <<<"$text" || fail "$what: no line '$line' in:"$'\n'"$text"
}

# ffmpeg decodes the whole file without a message.
expect_clean_decode() {
  local errors
  errors="$(ffmpeg -nostdin -v error -i "$1" -f null - 2>&1)" || fail "$1: ffmpeg failed: $errors"
  [ -z "$errors" ] || fail "$1: ffmpeg reported: $errors"
}
