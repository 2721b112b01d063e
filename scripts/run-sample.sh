#!/usr/bin/env bash
# Installs what is needed, builds, and starts Kestrano in its data-file test
# mode on the bundled sample day, in a scratch copy of sample/ so the
# repository stays clean. Extra arguments go to kestrano.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh release kestrano kestrano-desktop
dir=${KESTRANO_SAMPLE_DIR:-build/sample-run}
mkdir -p "$dir/logs"
cp -n sample/* "$dir/" 2>/dev/null || true
# The desktop program (kestrano starts kestrano-desktop beside it); without
# a display it says so and runs headless.
exec build/release/src/app/kestrano --app-dir "$dir" "$@"
