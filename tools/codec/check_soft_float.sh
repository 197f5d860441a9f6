#!/usr/bin/env bash
# Checks that the ARM archives of the fixed-point codec libraries call no
# soft-float helper (__aeabi_f*, __aeabi_d*, __adddf3, __floatsisf ...): the
# camcorder's core has no FPU, so a float or double that slipped into a codec
# would run through these slow library routines.
#
# How a codec plugs in: add the path of its ARM archive, relative to the ARM
# build directory (build/arm), as one line of soft_float_free.txt beside this
# script. .ci/run calls this script after the ARM build; run it by hand as
#   tools/codec/check_soft_float.sh build/arm
# Extra archive paths may follow the build directory.
#
# Exit status: 0 when no listed archive references a helper; 1 with every
# offending archive, object and symbol printed; 2 when an archive is missing
# or nm cannot be found.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build/arm}
shift || true
nm=${NM:-arm-none-eabi-nm}
command -v "$nm" >/dev/null || { echo "check_soft_float: $nm is not installed (gcc-arm-none-eabi)" >&2; exit 2; }

archives=()
while read -r line; do
  line=${line%%#*}
  line=$(echo "$line" | tr -d '[:space:]')
  [ -n "$line" ] && archives+=("$build/$line")
done <"$here/soft_float_free.txt"
archives+=("$@")

# Helper names of the ARM run-time ABI and of libgcc's soft-float routines.
pattern='^(__aeabi_(f|d|[iul]+2[fd]|[fd]2)[a-z0-9]*|__(add|sub|mul|div|neg|cmp|eq|ne|lt|le|gt|ge|unord|pow|powi)[sdtx]f[23]|__(fix|fixuns)[sdtx]f[sdt]i|__float(un)?[sdt]i[sdtx]f|__(extend|trunc)[sdtx]f[sdtx]f2)$'

status=0
for a in "${archives[@]}"; do
  if [ ! -f "$a" ]; then
    echo "check_soft_float: $a is missing (run the ARM build first)" >&2
    status=2
    continue
  fi
  offenders=$("$nm" -A -u "$a" | awk '{print $1, $NF}' | grep -E " $(echo "$pattern" | sed 's/^\^//')" || true)
  if [ -n "$offenders" ]; then
    echo "check_soft_float: $a calls soft-float helpers:" >&2
    echo "$offenders" | sed 's/^/  /' >&2
    [ $status -eq 0 ] && status=1
  fi
done
if [ $status -eq 0 ]; then
  echo "check_soft_float: ${#archives[@]} archive(s) free of soft-float helpers"
fi
exit $status
