#!/usr/bin/env bash
# Writes server/hot_text.ld: the functions of the executable that a server runs from its start
# to its idle wait, with a client that shares a note and others that read it, so that the link
# puts them side by side and an idle server keeps fewer pages of code. Writes
# tools/tarnctl/hot_text.ld the same way from the clients that read the note, for tarnctl and
# bench_client: a client's first activation then maps fewer pages of code. Runs under callgrind
# programs built as the plain build is but without the lists, in build/hot-text: callgrind names
# no function of a section other than .text. Run it again when the paths change much.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build/hot-text
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARN_HOT_TEXT=OFF >/dev/null
cmake --build "$build" --target tarnlauncher tarnctl >/dev/null
work=$(mktemp -d)
trap 'pkill -INT -f "$work" 2>/dev/null || true; rm -rf "$work"' EXIT
export TARN_REGISTRY=$work/registry.db TARN_RUNTIME_DIR=$work/runtime

"$build/tarnlauncher" /RegServer
timeout 120 valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/profile" \
  "$build/tarnlauncher" -Embedding >"$work/valgrind.log" 2>&1 &
server=$!
for _ in $(seq 100); do ls "$work/runtime"/*.class >/dev/null 2>&1 && break; sleep 0.1; done
"$build/tools/tarnctl" share profile >"$work/share.log" 2>&1 &
sharer=$!
sleep 2
for command in fetch ping; do
  valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/client-$command" \
    "$build/tools/tarnctl" "$command" >/dev/null 2>>"$work/valgrind.log"
done
# A fresh process's first activation alone: its functions go first, side by side.
valgrind --tool=callgrind --demangle=no --toggle-collect='*CoCreateInstance*' \
  --callgrind-out-file="$work/client-activation" "$build/tools/tarnctl" fetch >/dev/null 2>>"$work/valgrind.log"
kill -INT "$sharer"
wait "$server" || true

# SQLite's objects have one section of code each: its functions cannot be placed one by one.
nm --defined-only "$(find /usr/lib -name libsqlite3.a | head -n 1)" 2>/dev/null | awk 'NF == 3 { print $3 }' \
  | sort -u >"$work/sqlite"
# The functions that the profiles name in `object`, one per line, SQLite's left out.
hot() {
  local object=$1
  shift
  # Names are compressed in callgrind's output: "(id) name" the first time, "(id)" after.
  for profile in "$@"; do
    awk -v wanted="$object" '
      function name(field, table,   id) {
        if (match(field, /^\([0-9]+\)/)) {
          id = substr(field, 2, RLENGTH - 2)
          if (length(field) > RLENGTH) table[id] = substr(field, RLENGTH + 2)
          return table[id]
        }
        return field
      }
      /^ob=/  { object = name(substr($0, 4), objects) }
      /^cob=/ { name(substr($0, 5), objects) }
      /^cfn=/ { name(substr($0, 5), functions) }
      /^fn=/  { f = name(substr($0, 4), functions); if (object ~ ("/" wanted "$")) print f }
    ' "$profile"
  done | sed "s/'[0-9]*\$//" | grep -v '^0x\|^(' | sort -u | grep -vxF -f "$work/sqlite"
}

# write LIST FILE WHAT: the linker script that places LIST's functions first.
write() {
  {
    echo "/* Written by tools/hot-text.sh: the functions that $3,"
    echo "   first in its code. A name that no longer exists only places nothing. */"
    echo "SECTIONS"
    echo "{"
    echo "  .text.hot : {"
    # libstdc++ keeps condition_variable's code in one section of its own file: placed by name.
    echo "    *libstdc++.a:condition_variable.o(.text .text.*)"
    # A constructor or destructor is named for the variant that callgrind saw, while its code
    # may sit in the section of another variant that the first is an alias of.
    sed 's/C[12]E/C[12]E/; s/D[012]E/D[012]E/; s/.*/    *(.text.&)/' "$1"
    echo "  }"
    echo "}"
    echo "INSERT BEFORE .text;"
  } >"$2"
  echo "hot-text.sh: $(wc -l <"$1") functions in ${2#$top/}"
}

hot tarnlauncher "$work/profile" >"$work/hot"
write "$work/hot" "$top/server/hot_text.ld" "a server runs from its start to its idle wait"
# Those of a first activation, then those that both clients run, then the others: what the
# clients run least comes last, where it may spill into a page that the others never map.
hot tarnctl "$work/client-activation" >"$work/client-hot"
hot tarnctl "$work/client-fetch" >"$work/client-fetch-hot"
hot tarnctl "$work/client-ping" >"$work/client-ping-hot"
grep -xF -f "$work/client-fetch-hot" "$work/client-ping-hot" | grep -vxF -f "$work/client-hot" >>"$work/client-hot" || true
cat "$work/client-fetch-hot" "$work/client-ping-hot" | sort -u | grep -vxF -f "$work/client-hot" >>"$work/client-hot" || true
write "$work/client-hot" "$top/tools/tarnctl/hot_text.ld" \
  "a client runs to read a note and to ping (those of its first activation ahead)"
