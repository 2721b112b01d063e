#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build/fuzz and runs each of them.
#
#   scripts/fuzz.sh                 every target for 20000 runs (what CI does)
#   scripts/fuzz.sh 1000000         every target for that many runs
#   scripts/fuzz.sh --time 600      every target for 600 seconds
#   FUZZ_TARGETS="fuzz_framer" scripts/fuzz.sh --time 3600
#
# The inputs in fuzz/regressions/<target>/ are replayed first. New corpus
# entries go to build/fuzz/corpus/<target>/, seeded from fuzz/corpus/.
# Exits non-zero as soon as a target crashes, leaks or breaks a property;
# the crashing input is left in build/fuzz/findings/<target>/.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}
limit=(-runs=20000)
case "${1:-}" in
  "") ;;
  --time) limit=(-max_total_time="${2:?--time needs seconds}") ;;
  *[!0-9]*) echo "usage: $0 [RUNS | --time SECONDS]" >&2; exit 2 ;;
  *) limit=(-runs="$1") ;;
esac

cc=${CC:-clang}
cxx=${CXX:-clang++}
command -v "$cxx" >/dev/null || { echo "$cxx not found: apt-get install clang libclang-rt-14-dev" >&2; exit 2; }

mkdir -p "$(dirname "$build")"
# The libraries get the sanitizers and the coverage instrumentation too; only
# the targets link the fuzzer's main.
flags="-fsanitize=address,undefined -fsanitize=fuzzer-no-link -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" \
  -DKESTRANO_BUILD_FUZZ=ON -DKESTRANO_BUILD_TESTS=OFF -DKESTRANO_BUILD_BENCH=OFF \
  >"$build.configure.log" 2>&1 || { cat "$build.configure.log" >&2; exit 1; }
cmake --build "$build" --target fuzz_all

targets=${FUZZ_TARGETS:-"fuzz_text fuzz_monitors fuzz_inifile fuzz_sources fuzz_framer fuzz_stargate"}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for t in $targets; do
  bin="$build/fuzz/$t"
  regress="$root/fuzz/regressions/$t"
  if [[ -d $regress ]] && compgen -G "$regress/*" >/dev/null; then
    echo "== $t: regressions"
    "$bin" "$regress"/* >"$build/$t.regressions.log" 2>&1 || { cat "$build/$t.regressions.log" >&2; exit 1; }
  fi
  corpus="$build/corpus/$t"
  findings="$build/findings/$t"
  mkdir -p "$corpus" "$findings"
  seeds=()
  [[ -d $root/fuzz/corpus/$t ]] && seeds=("$root/fuzz/corpus/$t")
  echo "== $t: ${limit[*]}"
  "$bin" "${limit[@]}" -max_len=8192 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$corpus" "${seeds[@]}" >"$build/$t.log" 2>&1 \
    || { tail -n 60 "$build/$t.log" >&2; echo "$t failed; input in $findings/" >&2; exit 1; }
  grep -E '^stat::number_of_executed_units|^Done' "$build/$t.log" | tr '\n' ' '
  echo
done
