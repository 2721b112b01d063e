#!/usr/bin/env bash
# Builds the release preset and runs every benchmark, the desktop's too when
# the desktop is built (on Qt's offscreen platform), then prints the figures
# against their targets.
#   scripts/bench.sh                   all benchmarks, build/release
#   BUILD_DIR=build/x scripts/bench.sh another build folder
#   scripts/bench.sh --benchmark_filter=Decode   extra arguments go to `bench`
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build/release}
out=${BENCH_OUT:-$build/bench-results.json}
dout=${BENCH_DESKTOP_OUT:-$build/bench-desktop-results.json}

# GCC 12 at -O3 reports false -Wrestrict overlaps inside std::string
# (GCC bug 105651); with warnings as errors that stops a release build.
extra=()
if c++ --version 2>/dev/null | head -1 | grep -q ' 12\.'; then
  extra+=(-DCMAKE_CXX_FLAGS=-Wno-restrict)
fi
cmake --preset release -B "$build" "${extra[@]}" >/dev/null
cmake --build "$build" --target bench bench_peak_memory -j "$(nproc)"
# The desktop's programs exist when the build found Qt and QCustomPlot.
desktop=0
if cmake --build "$build" --target help | grep -q '^bench_desktop:'; then
  cmake --build "$build" --target bench_desktop bench_desktop_memory -j "$(nproc)"
  desktop=1
fi

echo "== machine"
echo "cpus: $(nproc), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
echo "memory: $(awk '/MemTotal/ {printf "%.1f GiB", $2/1048576}' /proc/meminfo)"
echo "temporary folder: ${TMPDIR:-/tmp} ($(df -T "${TMPDIR:-/tmp}" | awk 'NR==2 {print $2}'))"

echo "== benchmarks"
"$build/bench/bench" --benchmark_out="$out" --benchmark_out_format=json "$@"

echo "== peak memory, headless, 22 devices, one day (own process)"
mem=$("$build/bench/bench_peak_memory")
echo "$mem"

dmem=""
rm -f "$dout"
if [ "$desktop" = 1 ]; then
  echo "== desktop benchmarks (Qt offscreen)"
  QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} \
    "$build/bench/desktop/bench_desktop" --benchmark_out="$dout" --benchmark_out_format=json "$@"
  echo "== peak memory, desktop, 22 windows, one day (own process)"
  dmem=$(QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$build/bench/desktop/bench_desktop_memory" 2>/dev/null)
  echo "$dmem"
fi

echo "== against the targets"
python3 - "$out" "$mem" "$dout" "$dmem" <<'PY'
import json, os, sys
def load(path):
    if not os.path.exists(path):
        return {}
    return {b["name"].split("/iterations:")[0]: b for b in json.load(open(path))["benchmarks"]
            if b.get("run_type", "iteration") == "iteration"}
runs = load(sys.argv[1])
runs.update(load(sys.argv[3]))
mem = dict(l.split() for l in sys.argv[2].splitlines() if len(l.split()) == 2)
dmem = dict(l.split() for l in sys.argv[4].splitlines() if len(l.split()) == 2)
ms = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}

def t(name):  # wall time of one iteration, ms
    b = runs.get(name)
    return None if b is None else b["real_time"] * ms[b["time_unit"]]

def rate(name):
    b = runs.get(name)
    return None if b is None else b.get("items_per_second")

rows = []
def row(what, fig, target, ok):
    rows.append((what, fig, target, "-" if ok is None else ("met" if ok else "MISSED")))

for n, what in (("BM_DecodeFx", "decode FX bodies"), ("BM_DecodeMx", "decode MX bodies")):
    r = rate(n)
    row(what, "n/a" if r is None else f"{r/1e6:.2f} M/s", ">= 5 M/s", None if r is None else r >= 5e6)
for n, what in (("BM_DispatchDay_Disk", "DispatchRecord, day of 22 devices, disk"),
                ("BM_DispatchDay_Tmpfs", "DispatchRecord, day of 22 devices, tmpfs"),
                ("BM_DispatchQuietMinutes", "DispatchRecord between saves")):
    r = rate(n)
    row(what, "n/a" if r is None else f"{r/1e6:.2f} M/s", ">= 1 M/s", None if r is None else r >= 1e6)
for n, what in (("BM_StartupReplay_MX", "start-up replay of a day, MX"),
                ("BM_StartupReplay_FX", "start-up replay of a day, FX")):
    v = t(n)
    row(what, "n/a" if v is None else f"{v:.2f} ms", "< 2 ms", None if v is None else v < 2)

def against(name, base, limit, what):
    v, b = t(name), t(base)
    if v is None:
        row(what, "n/a (not built yet)", f"< {limit} ms, <= 3x read", None)
        return
    ratio = v / b if b else float("inf")
    row(what, f"{v:.2f} ms, {ratio:.1f}x read ({b:.2f} ms)", f"< {limit} ms, <= 3x read",
        v < limit and ratio <= 3)
against("BM_AverageDayMonth", "BM_AverageDayMonth_ReadBaseline", 20, "average day of a month")
against("BM_Recover10Years", "BM_Recover10Years_ReadBaseline", 1000, "recovery, 10 years of logs")
for n, what in (("BM_StatsSaveMX_Disk", "statistics save, MX, disk"),
                ("BM_StatsSaveFX_Disk", "statistics save, FX, disk"),
                ("BM_StatsSaveMX_Tmpfs", "statistics save, MX, tmpfs"),
                ("BM_AtomicWriteFloor_Disk", "  floor: same bytes, atomic write, disk"),
                ("BM_SettingsParse", "  part: reading the settings file")):
    v = t(n)
    row(what, "n/a" if v is None else f"{v:.3f} ms", "< 1 ms", None if v is None or what.startswith("  ") else v < 1)
v = t("BM_ChartDay")
row("day of points into the Qt chart, drawn", "n/a (not built yet)" if v is None else f"{v:.1f} ms", "< 50 ms", None if v is None else v < 50)
hwm = int(mem.get("hwm_kB", "-1"))
row("peak memory, headless, 22 devices, a day", f"{hwm/1024:.1f} MB", "< 20 MB", hwm >= 0 and hwm < 20 * 1024)
dhwm = int(dmem.get("hwm_kB", "-1"))
row("peak memory, desktop, 22 windows, a day", "n/a (not built)" if dhwm < 0 else f"{dhwm/1024:.1f} MB",
    "< 150 MB", None if dhwm < 0 else dhwm < 150 * 1024)
b = runs.get("BM_DispatchDay_Disk")
if b is not None:
    row("longest DispatchRecord call in the day, disk", f"{b['longest_call_us']/1000:.2f} ms", "< 50 ms", b["longest_call_us"] < 50000)
b = runs.get("BM_DispatchDay_StargateSilent")
row("longest DispatchRecord, StarGate never answers", "n/a (not built yet)" if b is None else f"{b['longest_call_us']/1000:.2f} ms", "< 50 ms", None if b is None else b["longest_call_us"] < 50000)

w = [max(len(r[i]) for r in rows) for i in range(4)]
for r in rows:
    print("  ".join(c.ljust(w[i]) for i, c in enumerate(r)))
PY
