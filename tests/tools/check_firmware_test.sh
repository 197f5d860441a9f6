#!/usr/bin/env bash
# One case of the firmware check's test: check_firmware_test.sh CASE ROOT WORKDIR.
# Each case builds what it needs under WORKDIR, runs tools/check_firmware.sh
# and checks its exit status and the offenders it prints.
set -uo pipefail
case_name=$1
root=$2
work=$3
check="$root/tools/check_firmware.sh"
rm -rf "$work"
mkdir -p "$work"

fail() {
  echo "FAIL ($case_name): $*" >&2
  [ -f "$work/out" ] && sed 's/^/  | /' "$work/out" >&2
  exit 1
}

# run ARGS...: runs the check, output in $work/out, status in $rc.
run() {
  "$check" "$@" >"$work/out" 2>&1
  rc=$?
}

need_arm() {
  for t in arm-none-eabi-g++ arm-none-eabi-ar arm-none-eabi-nm; do
    command -v "$t" >/dev/null || fail "$t is not installed (Debian package gcc-arm-none-eabi)"
  done
}

# archive NAME SOURCE: compiles SOURCE (C++ text) for the ARM target into
# $work/build/NAME.a.
archive() {
  mkdir -p "$work/build" "$work/obj"
  printf '%s\n' "$2" >"$work/obj/$1.cpp"
  arm-none-eabi-g++ -std=c++20 -O0 -mcpu=arm926ej-s -fno-exceptions -fno-rtti -I"$root/kit/kernel/include" -I"$root" \
    -c "$work/obj/$1.cpp" -o "$work/obj/$1.o" || fail "cannot compile $1"
  arm-none-eabi-ar rcs "$work/build/$1.a" "$work/obj/$1.o" || fail "cannot archive $1"
}

case "$case_name" in
  tree_includes_clean)
    run includes "$root"
    [ "$rc" -eq 0 ] || fail "the tree's firmware includes were refused (status $rc)"
    ;;

  wrong_includes_fail)
    mkdir -p "$work/src/peripheral" "$work/hal"
    printf '#include <stdint.h>\n#include "src/arch/arch.h"\n#include "sim/core/machine.h"\n' >"$work/src/peripheral/bad_sim.cpp"
    printf '#pragma once\n#include <string.h>\n#  include <thread>\n' >"$work/hal/bad_host.h"
    printf '#include "kit/kernel/src/kernel_impl.h"\n#include <sys/socket.h>\n#include <unistd.h>\n' >"$work/src/bad_more.cpp"
    printf '#include <stdio.h>\n#include "kernel.h"\n#include "src/peripheral/gpio.h"\n' >"$work/src/peripheral/good.cpp"
    run includes "$work"
    [ "$rc" -eq 1 ] || fail "status $rc, not 1, for wrong includes"
    for want in 'src/peripheral/bad_sim.cpp:3:' 'hal/bad_host.h:3:' 'src/bad_more.cpp:1:' 'src/bad_more.cpp:2:' \
      'src/bad_more.cpp:3:'; do
      grep -qF "$want" "$work/out" || fail "offender $want not reported"
    done
    ! grep -q 'good.cpp\|bad_sim.cpp:[12]:\|bad_host.h:2:' "$work/out" || fail "an allowed include was reported"
    ;;

  needed_symbols_fail)
    need_arm
    # fopen and operator new are host calls; kit_call's helper is defined
    # by the other archive, memcpy and dly_tsk are allowed.
    archive libfw_a '#include <stdio.h>
#include <string.h>
#include "kernel.h"
extern "C" int helper(int);
extern "C" int a_entry(char* d, const char* s) {
  memcpy(d, s, 4);
  dly_tsk(1);
  FILE* f = fopen("x", "r");
  int* p = new int(3);
  return helper(*p) + (f != nullptr);
}'
    archive libfw_b 'extern "C" int helper(int x) { return x + 1; }'
    run symbols "$work/build" "$root"
    [ "$rc" -eq 1 ] || fail "status $rc, not 1, for an archive that calls fopen"
    grep -q 'libfw_a.a:libfw_a.o: fopen$' "$work/out" || fail "fopen not reported with its archive and object"
    grep -q 'operator new' "$work/out" || fail "operator new not reported"
    ! grep -qE ': (memcpy|dly_tsk|helper)$' "$work/out" || fail "an allowed or defined symbol was reported"
    ;;

  allowed_symbols_pass)
    need_arm
    archive libfw_c '#include <stdio.h>
#include <string.h>
#include "kernel.h"
#include "src/arch/arch.h"
extern "C" int c_entry(char* out, unsigned n, unsigned a, unsigned b) {
  reg_write32(0xd8003010u, 1u);
  snprintf(out, n, "%u", a / b);
  return static_cast<int>(strlen(out)) + dly_tsk(1);
}'
    run symbols "$work/build" "$root"
    [ "$rc" -eq 0 ] || fail "status $rc for an archive that needs only allowed symbols"
    ;;

  *)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac
echo "PASS ($case_name)"
