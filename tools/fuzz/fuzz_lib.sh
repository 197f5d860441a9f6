# What the libFuzzer scripts of tools/fuzz share (each sources it with the
# target's name and the build directory): the tool checks, the clang build
# of a target with AddressSanitizer and UndefinedBehaviorSanitizer, and the
# seeded run. Every script takes the same settings:
#   RUNS  inputs to run (default 20000, the fixed sample CI runs; -1: no limit)
#   TIME  seconds to run at most (default: no limit)
# so `RUNS=-1 TIME=600 tools/fuzz/NAME_fuzz.sh` runs a target ten minutes.
# The corpus is BUILD_DIR/NAME_corpus (the seeds, then what the fuzzer
# adds); an input that crashes, leaks or times out is left as
# BUILD_DIR/NAME-crash-<hash> (-leak-, -timeout-), and
# `BUILD_DIR/NAME_fuzz FILE` runs it again.
set -euo pipefail
fuzz_name=$1
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
fuzz_out=${2:-build/fuzz}
fuzz_runs=${RUNS:-20000}
fuzz_time=${TIME:-0}
corpus="$fuzz_out/${fuzz_name}_corpus"

# fuzz_need TOOL PACKAGE: fails with a clear message when TOOL is missing.
fuzz_need() {
  command -v "$1" >/dev/null || { echo "${fuzz_name}_fuzz: $1 is missing (Debian package $2)" >&2; exit 1; }
}
fuzz_need clang++ clang
mkdir -p "$corpus"

# fuzz_build CLANG_ARGS...: the target's program from its sources.
fuzz_build() {
  clang++ -std=c++20 -O1 -g -I. -Ikit/kernel/include -fsanitize=fuzzer,address,undefined \
    -fno-sanitize-recover=all -ffunction-sections -Wl,--gc-sections "$@" -o "$fuzz_out/${fuzz_name}_fuzz"
}

# fuzz_seeds: copies the crafted inputs of faults found before (kept in
# the source tree, tools/fuzz/seeds/NAME) into the corpus.
fuzz_seeds() {
  if [ -d "tools/fuzz/seeds/$fuzz_name" ]; then cp "tools/fuzz/seeds/$fuzz_name"/* "$corpus/"; fi
}

# fuzz_run FUZZER_ARGS...: the seeded run (the arguments: -max_len and the like).
fuzz_run() {
  "$fuzz_out/${fuzz_name}_fuzz" -seed=1 -runs="$fuzz_runs" -max_total_time="$fuzz_time" -timeout=10 \
    -artifact_prefix="$fuzz_out/${fuzz_name}-" "$@" "$corpus"
}
