#!/usr/bin/env bash
# Checks that the firmware stays firmware:
#
#   check_firmware.sh includes [ROOT]
#       nothing under ROOT/src or ROOT/hal includes a header of the
#       simulator (sim/), of the tests or tools, a kit's internal header
#       (kit/<name>/src/), or a host-only system header (threads, clocks,
#       files and streams, sockets, POSIX calls, dynamic loading);
#   check_firmware.sh layers [BUILD_DIR]
#       the compiler's real include edges of every firmware unit of
#       BUILD_DIR (default build/arm) follow the layer table cmake/layers.txt
#       and reach neither the simulator, the tests, the tools nor a host-only
#       header, however spelled (tools/check_layers.py);
#   check_firmware.sh symbols [ARM_BUILD_DIR [ROOT]]
#       the ARM archives under ARM_BUILD_DIR (default build/arm) need no
#       symbol that none of them defines, outside the allowed list
#       tools/firmware_symbols.txt (hardware-access helpers, kit calls, the C
#       library's string and formatting functions, compiler helpers);
#   check_firmware.sh [ARM_BUILD_DIR]
#       all three, on this tree.
#
# Every offender is printed (file and line, or archive, object and symbol).
# Exit status: 0 clean, 1 offenders found, 2 usage error or missing tool or
# build. .ci/run calls it after the ARM build.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
tree=$(cd "$here/.." && pwd)

# Host-only system headers (extended regular expression on the name
# between < >).
host_headers='thread|mutex|shared_mutex|condition_variable|future|stop_token|latch|barrier|semaphore|chrono|ctime|time\.h|sys/.*|fstream|iostream|istream|ostream|sstream|filesystem|unistd\.h|fcntl\.h|dirent\.h|pthread\.h|dlfcn\.h|signal\.h|csignal|poll\.h|termios\.h|pty\.h|netdb\.h|netinet/.*|arpa/.*|net/.*|ifaddrs\.h|random|gtest/.*|gmock/.*|benchmark/.*'

check_includes() {
  local root=$1 status=0 dirs=() out
  for d in src hal; do [ -d "$root/$d" ] && dirs+=("$root/$d"); done
  if ((${#dirs[@]} == 0)); then
    echo "check_firmware: no src/ or hal/ under $root" >&2
    return 2
  fi
  out=$(grep -rnE --include='*.c' --include='*.cc' --include='*.cpp' --include='*.h' --include='*.hpp' \
    "^[[:space:]]*#[[:space:]]*include[[:space:]]*(\"(sim|tests|tools)/|\"kit/[^/\"]+/src/|<($host_headers)>)" \
    "${dirs[@]}" | sed "s|^$root/||" || true)
  if [ -n "$out" ]; then
    echo "check_firmware: firmware files include simulator, test, kit-internal or host-only headers:" >&2
    echo "$out" | sed 's/^/  /' >&2
    status=1
  else
    echo "check_firmware: includes of src/ and hal/ are firmware-only"
  fi
  return $status
}

# The names a header declares as functions (comments stripped by the
# preprocessor, then every identifier that an opening parenthesis follows).
header_names() {
  "${CXX_FOR_CHECK:-g++}" -x c++ -fpreprocessed -dD -E -P "$1" 2>/dev/null |
    grep -v '^[[:space:]]*#' | grep -oE '[A-Za-z_][A-Za-z0-9_]*[[:space:]]*\(' | tr -d '( \t' | sort -u
}

check_symbols() {
  local build=$1 root=$2 nm=${NM:-arm-none-eabi-nm}
  command -v "$nm" >/dev/null || { echo "check_firmware: $nm is not installed (gcc-arm-none-eabi)" >&2; return 2; }
  local list="$root/tools/firmware_symbols.txt"
  [ -f "$list" ] || list="$here/firmware_symbols.txt"
  mapfile -t archives < <(find "$build" -name '*.a' -type f 2>/dev/null | sort)
  if ((${#archives[@]} == 0)); then
    echo "check_firmware: no archives under $build (run the ARM build first: cmake --preset arm && cmake --build --preset arm)" >&2
    return 2
  fi
  local tmp
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' RETURN

  # Allowed names and patterns.
  : >"$tmp/allowed"
  : >"$tmp/patterns"
  local kind rest
  while read -r kind rest; do
    case "$kind" in
      '' | '#'*) ;;
      header)
        [ -f "$root/$rest" ] || { echo "check_firmware: $list names a missing header $rest" >&2; return 2; }
        header_names "$root/$rest" >>"$tmp/allowed"
        ;;
      name) tr ' ' '\n' <<<"$rest" | grep -v '^$' >>"$tmp/allowed" ;;
      pattern) echo "^($rest)\$" >>"$tmp/patterns" ;;
      *) echo "check_firmware: $list: unknown entry '$kind'" >&2; return 2 ;;
    esac
  done <"$list"
  sort -u -o "$tmp/allowed" "$tmp/allowed"

  # Symbols the archives define, and those they need (demangled names, the
  # parameter list dropped).
  "$nm" -C --defined-only "${archives[@]}" 2>/dev/null | awk 'NF >= 3 { $1 = ""; $2 = ""; sub(/^  /, ""); print }' |
    sed 's/(.*//' | sort -u >"$tmp/defined"
  "$nm" -C -A -u "${archives[@]}" 2>/dev/null | awk '$2 == "U" { where = $1; $1 = ""; $2 = ""; sub(/^ +/, ""); print where "\t" $0 }' |
    sed 's/(.*//' | sed "s|^$build/||" >"$tmp/needed"

  awk -F'\t' -v defined="$tmp/defined" -v allowed="$tmp/allowed" -v patterns="$tmp/patterns" '
    BEGIN {
      while ((getline s < defined) > 0) ok[s] = 1
      while ((getline s < allowed) > 0) ok[s] = 1
      n = 0
      while ((getline s < patterns) > 0) pat[n++] = s
    }
    {
      sym = $2
      if (sym in ok) next
      for (i = 0; i < n; i++) if (sym ~ pat[i]) next
      sub(/:$/, "", $1)
      print "  " $1 ": " sym
    }' "$tmp/needed" | sort -u >"$tmp/offenders"

  if [ -s "$tmp/offenders" ]; then
    echo "check_firmware: the ARM archives need symbols outside the allowed list ($list):" >&2
    cat "$tmp/offenders" >&2
    return 1
  fi
  echo "check_firmware: ${#archives[@]} ARM archive(s) need only allowed symbols"
  return 0
}

case "${1:-}" in
  includes) check_includes "${2:-$tree}" ;;
  symbols) check_symbols "${2:-$tree/build/arm}" "${3:-$tree}" ;;
  layers) python3 "$here/check_layers.py" "${2:-$tree/build/arm}" --root "$tree" ;;
  -h | --help)
    sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'
    ;;
  *)
    s1=0 s2=0 s3=0
    check_includes "$tree" || s1=$?
    python3 "$here/check_layers.py" "${1:-$tree/build/arm}" --root "$tree" || s3=$?
    check_symbols "${1:-$tree/build/arm}" "$tree" || s2=$?
    if ((s1 == 2 || s2 == 2 || s3 == 2)); then exit 2; fi
    if ((s1 || s2 || s3)); then exit 1; fi
    ;;
esac
