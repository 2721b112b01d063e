#!/usr/bin/env bash
# clang-tidy with the checks of .clang-tidy over the program's sources
# (src/**/*.cpp, and the headers of src/ through them). It runs on a compile
# database of its own, configured for clang in build/tidy and never built:
# the GCC build's database carries flags clang does not know (-Wno-restrict).
# Any finding fails (.clang-tidy makes warnings errors).
#   scripts/tidy.sh [-j N] [REGEX...]   N jobs (default: every core); the
#                                       regexes pick files (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
if [[ ${1:-} == -j ]]; then
  jobs=$2
  shift 2
fi
(($#)) || set -- "$PWD/src/.*\.cpp\$"
cmake -S . -B build/tidy -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DKESTRANO_BUILD_TESTS=OFF -DKESTRANO_BUILD_BENCH=OFF >/dev/null
run-clang-tidy -p build/tidy -j "$jobs" -quiet "$@"
