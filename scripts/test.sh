#!/usr/bin/env bash
# Installs what is needed, builds a preset (default: default) and runs every
# test of it.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
bash scripts/install-deps.sh
bash scripts/build.sh "$preset"
ctest --preset "$preset" -j "$(nproc)"
