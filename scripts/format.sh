#!/usr/bin/env bash
# clang-format over every tracked C++ source and header, as .clang-format
# says. With --check nothing is written: each file that would change is
# reported and the exit status is 1 (what CI runs).
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  --check) args=(--dry-run -Werror) ;;
  "") args=(-i) ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format "${args[@]}"
