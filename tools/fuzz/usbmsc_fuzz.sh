#!/usr/bin/env bash
# Builds the libFuzzer target of the USB mass-storage class (Bulk-Only
# transport and SCSI commands from a host, over the firmware's logical
# units) with clang (AddressSanitizer, UndefinedBehaviorSanitizer) and runs
# it seeded with the command sequences hosts send (tools/fuzz/usbmsc_seeds.py)
# and the crafted inputs of tools/fuzz/seeds: a fixed sample in CI, longer
# by hand (RUNS and TIME: see fuzz_lib.sh).
#   tools/fuzz/usbmsc_fuzz.sh [BUILD_DIR]     (default build/fuzz)
. "$(dirname "$0")/fuzz_lib.sh" usbmsc "${1:-}"
fuzz_need python3 python3
fuzz_build -pthread tests/usb/usbmsc_fuzz.cpp kit/usb/src/umsc.cpp src/usb/msc_lun.cpp \
  tools/fuzz/isodemux_log_stub.cpp tools/fuzz/usbmsc_fuzz_stub.cpp
if [ ! -s "$corpus/seed_attach" ]; then python3 tools/fuzz/usbmsc_seeds.py "$corpus"; fi
fuzz_seeds
fuzz_run -max_len=8192
