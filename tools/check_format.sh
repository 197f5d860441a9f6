#!/usr/bin/env bash
# Checks that every C and C++ file of the tree is formatted as .clang-format
# says; prints the files that are not. With --fix, formats them in place.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "check_format: clang-format is not installed (apt-get install clang-format)" >&2; exit 1; }
fix=0
[[ ${1:-} == --fix ]] && fix=1
files=$(mktemp)
trap 'rm -f "$files"' EXIT
git ls-files -z '*.cpp' '*.cc' '*.c' '*.h' '*.inc' > "$files"
if ((fix)); then
  xargs -0 -P "$(nproc)" -n 40 clang-format -i < "$files"
  exit 0
fi
# One line per file that differs from its formatted form.
bad=$(xargs -0 -P "$(nproc)" -n 40 bash -c 'for f; do clang-format "$f" | cmp -s - "$f" || echo "$f"; done' _ < "$files" | sort)
if [[ -n $bad ]]; then
  echo "check_format: $(wc -l <<< "$bad") file(s) differ from .clang-format ($(clang-format --version)):"
  echo "$bad"
  echo "check_format: run tools/check_format.sh --fix"
  exit 1
fi
echo "check_format: $(tr -cd '\0' < "$files" | wc -c) files follow .clang-format"
