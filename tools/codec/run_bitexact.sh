#!/usr/bin/env bash
# Runs a codec driver built for the host and for ARM (under qemu-arm) with
# the same arguments and compares their output files byte by byte. Used by
# the CTest tests of cmake/arm_bitexact.cmake (see there how a codec plugs
# in).
#   run_bitexact.sh HOST_EXE ARM_EXE [ARGS...]
#   run_bitexact.sh --missing "what"     (fails, naming what is missing)
set -euo pipefail
if [ "${1:-}" = "--missing" ]; then
  echo "FAILED: the ARM bit-exactness test needs $2, which is not installed" >&2
  exit 1
fi
host=$1
arm=$2
shift 2
qemu=${QEMU_ARM:-qemu-arm}
if ! command -v "$qemu" >/dev/null; then
  echo "FAILED: the ARM bit-exactness test needs qemu-arm (Debian package qemu-user), which is not installed" >&2
  exit 1
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$host" "$dir/host.out" "$@"
"$qemu" "$arm" "$dir/arm.out" "$@"
if ! cmp "$dir/host.out" "$dir/arm.out"; then
  echo "FAILED: the ARM build's output differs from the host build's ($(stat -c %s "$dir/host.out") and $(stat -c %s "$dir/arm.out") bytes)" >&2
  exit 1
fi
echo "same $(stat -c %s "$dir/host.out") bytes from the x86-64 and the ARM build"
