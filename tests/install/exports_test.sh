#!/usr/bin/env bash
# The shared libraries export exactly the documented C interface: every
# name that `nm -D --defined-only` shows is a function declared with a doc
# comment in the installed headers, and every such function (but the static
# inline ones) is exported by one of the libraries. The documented names
# come from the reference's XML (Doxygen), made from the installed headers.
#
#   exports_test.sh XML_DIR LIBRARY...
set -euo pipefail

xml="$1"
shift
fail() {
  echo "exports_test: $*" >&2
  exit 1
}
[ -d "$xml" ] || fail "no reference XML in $xml (the docs test makes it)"

# name<TAB>static<TAB>documented, one line per function of a header.
functions() {
  awk '
    /<memberdef kind="function"/ {
      inside = 1; name = ""; doc = 0
      isStatic = ($0 ~ /static="yes"/) ? "static" : "extern"
      next
    }
    inside && /<name>/ && name == "" { n = $0; sub(/.*<name>/, "", n); sub(/<\/name>.*/, "", n); name = n }
    inside && /<inbodydescription>/ { body = 1 }
    inside && /<\/inbodydescription>/ { body = 0 }
    inside && !body && /<para>/ { doc = 1 }
    inside && /<\/memberdef>/ { print name "\t" isStatic "\t" (doc ? "documented" : "undocumented"); inside = 0 }
  ' "$xml"/*_8h.xml | sort -u
}

declared="$(functions)"
[ -n "$declared" ] || fail "the reference declares no functions"
undocumented="$(awk -F'\t' '$3 != "documented" {print $1}' <<<"$declared")"
[ -z "$undocumented" ] || fail "declared without a doc comment: $undocumented"
allowed="$(awk -F'\t' '$2 == "extern" {print $1}' <<<"$declared" | sort -u)"

exported=""
for lib in "$@"; do
  [ -f "$lib" ] || fail "no library $lib"
  names="$("${NM:-nm}" -D --defined-only "$lib" | awk '{print $NF}' | sort -u)"
  [ -n "$names" ] || fail "$lib exports nothing"
  stray="$(comm -23 <(echo "$names") <(echo "$allowed"))"
  [ -z "$stray" ] || fail "$(basename "$lib") exports names no installed header documents:"$'\n'"$stray"
  exported+="$names"$'\n'
done
missing="$(comm -13 <(sort -u <<<"$exported" | sed '/^$/d') <(echo "$allowed"))"
[ -z "$missing" ] || fail "documented but exported by none of the libraries:"$'\n'"$missing"
echo "exports_test: $(wc -l <<<"$allowed") documented C functions, all exported, nothing else"
