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
cmake --build "$build" --target bench bench_peak_memory kestrano kestrano-mate-sim -j "$(nproc)"
# The desktop's programs exist when the build found Qt and QCustomPlot. The
# target list is read whole first: a `grep -q` at the end of a pipe quits at
# the first match, and under pipefail the build tool's SIGPIPE would count as
# "no desktop".
desktop="not built: no Qt desktop"
targets=$(cmake --build "$build" --target help)
case $'\n'"$targets" in
  *$'\n'bench_desktop:*)
    cmake --build "$build" --target bench_desktop bench_desktop_memory -j "$(nproc)"
    desktop=built
    ;;
esac
# Whether a filter was given: a missing row then says it was filtered out.
filtered=0
for a in "$@"; do
  case $a in --benchmark_filter*) filtered=1 ;; esac
done

echo "== machine"
echo "cpus: $(nproc), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
echo "memory: $(awk '/MemTotal/ {printf "%.1f GiB", $2/1048576}' /proc/meminfo)"
echo "temporary folder: ${TMPDIR:-/tmp} ($(df -T "${TMPDIR:-/tmp}" | awk 'NR==2 {print $2}'))"

# A program that fails leaves its rows with the reason, not the whole table
# unprinted. Each status is "ok", "benchmark failed (exit n)" or why it did not run.
rm -f "$out" "$dout"
echo "== benchmarks"
st_bench=ok
"$build/bench/bench" --benchmark_out="$out" --benchmark_out_format=json "$@" ||
  st_bench="benchmark failed (exit $?)"

echo "== peak memory, headless, 22 devices, one day (own process)"
st_mem=ok
mem=$("$build/bench/bench_peak_memory") || st_mem="benchmark failed (exit $?)"
echo "$mem"

dmem=""
st_desktop=$desktop
st_dmem=$desktop
if [ "$desktop" = built ]; then
  echo "== desktop benchmarks (Qt offscreen)"
  st_desktop=ok
  QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} \
    "$build/bench/desktop/bench_desktop" --benchmark_out="$dout" --benchmark_out_format=json "$@" ||
    st_desktop="benchmark failed (exit $?)"
  echo "== peak memory, desktop, 22 windows, one day (own process)"
  st_dmem=ok
  dmem=$(QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$build/bench/desktop/bench_desktop_memory" 2>/dev/null) ||
    st_dmem="benchmark failed (exit $?)"
  echo "$dmem"
fi

proc=""
if [ "$filtered" = 1 ]; then
  st_proc="not run: --benchmark_filter"
else
  echo "== the real kestrano: --version, and the headless service through a day of 22 devices"
  st_proc=ok
  proc=$(bash scripts/bench-process.sh "$build") || st_proc="benchmark failed (exit $?)"
  echo "$proc"
  echo "== the real headless service, 22 devices, with and without 50 web clients"
  wproc=$(bash scripts/bench-web-process.sh "$build") || st_proc="benchmark failed (exit $?)"
  echo "$wproc"
  proc=$proc$'\n'$wproc
  echo "== the real headless service in real time, 22 devices, ten-year settings file: bytes to the disk (11 min)"
  xproc=$(bash scripts/bench-writes-process.sh "$build") || st_proc="benchmark failed (exit $?)"
  echo "$xproc"
  proc=$proc$'\n'$xproc
  echo "== the dashboard's today series against nginx serving the same bytes (wrk, 1, 50, 200 clients)"
  nproc_=$(bash scripts/bench-web-nginx.sh "$build") || st_proc="benchmark failed (exit $?)"
  echo "$nproc_"
  proc=$proc$'\n'$nproc_
fi

echo "== against the targets"
python3 - "$out" "$mem" "$dout" "$dmem" "$st_bench" "$st_mem" "$st_desktop" "$st_dmem" "$filtered" \
  "$proc" "$st_proc" <<'PY'
import json, os, sys
rows_of_runs = []  # every row, repetitions and their aggregates too
def load(path):
    # A run whose filter matched nothing leaves an empty file.
    try:
        data = json.load(open(path))
    except (OSError, ValueError):
        return {}
    rows_of_runs.extend(data["benchmarks"])
    return {b["name"].split("/iterations:")[0]: b for b in data["benchmarks"]
            if b.get("run_type", "iteration") == "iteration"}
def repeated(name):
    """The repetitions of a benchmark and its aggregates by name (median, stddev...)."""
    mine = [b for b in rows_of_runs if b["name"].split("/")[0] == name]
    return ([b for b in mine if b.get("run_type", "iteration") == "iteration"],
            {b["aggregate_name"]: b for b in mine if b.get("run_type") == "aggregate"})
runs = load(sys.argv[1])
desktop_runs = load(sys.argv[3])
runs.update(desktop_runs)
st_bench, st_mem, st_desktop, st_dmem, filtered = sys.argv[5:10]
desktop_names = {"BM_ChartDay"}

def why(name):  # the figure column of a benchmark missing from the results
    st = st_desktop if name in desktop_names else st_bench
    if st != "ok":
        return "n/a (" + st + ")"
    if filtered == "1":
        return "n/a (not run: --benchmark_filter)"
    return "n/a (not built yet)"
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
    row(what, why(n) if r is None else f"{r/1e6:.2f} M/s", ">= 5 M/s", None if r is None else r >= 5e6)
for n, what in (("BM_DispatchDay_Disk", "DispatchRecord, day of 22 devices, disk"),
                ("BM_DispatchDay_Tmpfs", "DispatchRecord, day of 22 devices, tmpfs"),
                ("BM_DispatchQuietMinutes", "DispatchRecord between saves")):
    r = rate(n)
    row(what, why(n) if r is None else f"{r/1e6:.2f} M/s", ">= 1 M/s", None if r is None else r >= 1e6)
for n, what in (("BM_StartupReplay_MX", "start-up replay of a day, MX"),
                ("BM_StartupReplay_FX", "start-up replay of a day, FX")):
    v = t(n)
    row(what, why(n) if v is None else f"{v:.2f} ms", "< 2 ms", None if v is None else v < 2)

def against(name, base, limit, what):
    v, b = t(name), t(base)
    if v is None or b is None:
        row(what, why(name if v is None else base), f"< {limit} ms, <= 3x read", None)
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
    row(what, why(n) if v is None else f"{v:.3f} ms", "< 1 ms", None if v is None or what.startswith("  ") else v < 1)
v = t("BM_ChartDay")
row("day of points into the Qt chart, drawn", why("BM_ChartDay") if v is None else f"{v:.1f} ms", "< 50 ms", None if v is None else v < 50)
def memrow(what, m, st, limit_mb):
    hwm = int(m.get("hwm_kB", "-1"))
    fig = f"{hwm/1024:.1f} MB" if hwm >= 0 else "n/a (" + (st if st != "ok" else "no hwm_kB in its output") + ")"
    row(what, fig, f"< {limit_mb} MB", None if hwm < 0 else hwm < limit_mb * 1024)
memrow("peak memory, headless, 22 devices, a day", mem, st_mem, 20)
memrow("peak memory, desktop, 22 windows, a day", dmem, st_dmem, 150)
# The real executable (scripts/bench-process.sh): "name value" or "name n/a:why".
proc = dict(l.split(None, 1) for l in sys.argv[10].splitlines() if len(l.split(None, 1)) == 2)
st_proc = sys.argv[11]
def procfig(name, fmt):
    v = proc.get(name)
    if v is None:
        return None, "n/a (" + (st_proc if st_proc != "ok" else "no " + name + " in its output") + ")"
    if v.startswith("n/a:"):
        return None, "n/a (" + v[4:] + ")"
    return float(v), fmt(float(v))
v, fig = procfig("version_ms", lambda x: f"{x:.1f} ms median")
row("kestrano --version, wall time", fig, "< 10 ms", None if v is None else v < 10)
v, fig = procfig("version_hwm_kB", lambda x: f"{x/1024:.1f} MB")
row("kestrano --version, peak memory (max RSS)", fig, "< 10 MB", None if v is None else v < 10 * 1024)
# 23.1 MB (VmHWM) before the service dropped its start's library pages and
# stopped loading Qt's TLS backends; 16.3 MB before the web dashboard.
v, fig = procfig("headless_day_hwm_kB", lambda x: f"{x/1024:.1f} MB")
row("real headless service, 22 devices, a day (VmHWM)", fig, "< 15 MB", None if v is None else v < 15 * 1024)
v, fig = procfig("headless_start_hwm_kB", lambda x: f"{x/1024:.1f} MB")
row("  part: VmHWM 5 s after the start", fig, "", None)
v, fig = procfig("headless_day_rss_kB", lambda x: f"{x/1024:.1f} MB")
row("  part: resident at the end of the day (VmRSS)", fig, "", None)
libs = proc.get("headless_desktop_libraries")
row("window-system libraries mapped by the headless service",
    libs if libs else "n/a (" + (st_proc if st_proc != "ok" else "no figure") + ")", "none",
    None if not libs or libs.startswith("n/a:") else libs == "none")
# Bytes handed to write() for the settings file in a day (BM_SettingsBytesPerDay);
# 502.6 MB before saves of unchanged bytes were skipped: the target is 10 % of that.
b = runs.get("BM_SettingsBytesPerDay")
row("settings file, bytes written a day, 22 devices, 157 kB file", why("BM_SettingsBytesPerDay") if b is None else
    f"{b['MB_written']:.1f} MB, {b['saves_atomic']:.0f} saves", "<= 50.3 MB (10 % of 502.6)",
    None if b is None else b["MB_written"] <= 50.3)
b = runs.get("BM_ShutdownSaves")
row("settings file, whole-file saves at shutdown, 22 devices", why("BM_ShutdownSaves") if b is None else
    f"{b['saves_atomic'] + b['saves_in_place']:.0f} saves, {b['kB_written']:.0f} kB", "1 save",
    None if b is None else b["saves_atomic"] + b["saves_in_place"] == 1)
b = runs.get("BM_DispatchDay_Disk")
row("longest DispatchRecord call in the day, disk", why("BM_DispatchDay_Disk") if b is None else
    f"{b['longest_call_us']/1000:.2f} ms", "< 50 ms", None if b is None else b["longest_call_us"] < 50000)
c, q = t("BM_QtClockNow"), t("BM_QtClockNow_QDateTimeBaseline")
label = (runs.get("BM_QtClockNow") or {}).get("label", "")
row("clock reading, local time" + (f" ({label})" if label else ""), why("BM_QtClockNow") if c is None else
    f"{c*1e6:.0f} ns" + ("" if q is None else f", QDateTime {q*1e6:.0f} ns"), "< 1000 ns",
    None if c is None else c * 1e6 < 1000)
b = runs.get("BM_DispatchDay_StargateSilent")
row("longest DispatchRecord, StarGate never answers", why("BM_DispatchDay_StargateSilent") if b is None else f"{b['longest_call_us']/1000:.2f} ms", "< 50 ms", None if b is None else b["longest_call_us"] < 50000)

v = t("BM_WebApiDevices")
row("web: GET /api/devices, 22 devices", why("BM_WebApiDevices") if v is None else f"{v:.2f} ms", "< 5 ms",
    None if v is None else v < 5)
# 50 clients polling /api/devices from the server's thread while the 22
# devices send; the same pause between seconds with and without them, the two
# halves in alternate blocks of one run (docs/performance.md).
# Repeated: one run moves by several per cent with the machine's state, so
# the median of the runs is judged and their spread shown.
reps, agg = repeated("BM_DispatchWhilePolled")
med = agg.get("median")
if reps and med is None:  # a single run (--benchmark_repetitions=1)
    med = reps[-1]
pcts = sorted(b["slower_pct"] for b in reps)
row("web: 22 records with 50 clients polling / none, median of runs", why("BM_DispatchWhilePolled")
    if med is None else
    f"{med['records_us_50_clients']:.1f} / {med['records_us_no_clients']:.1f} us, "
    f"{med['slower_pct']:+.1f} % ({len(pcts)} runs, {pcts[0]:+.1f} to {pcts[-1]:+.1f} %"
    + (f", sd {agg['stddev']['slower_pct']:.1f}" if "stddev" in agg else "") + ")",
    "<= +5 %", None if med is None else med["slower_pct"] <= 5.0)

# The same in the real service: its program thread's processor time per
# record (the kernel's count) with 50 clients polling against the phases
# without, the server's own thread beside it.
v, fig = procfig("web_process_slower_pct", lambda x: f"{x:+.1f} %")
if v is not None:
    fig = (f"{proc['web_process_main_us_per_record_50']} / "
           f"{proc['web_process_main_us_per_record_none']} us ({v:+.1f} %)")
row("real service: program thread per record, 50 clients / none", fig, "<= +5 %",
    None if v is None else v <= 5.0)
v, fig = procfig("web_process_web_thread_ms_per_s_50", lambda x: f"{x:.1f} ms a second")
row("  part: the server's thread with 50 clients", fig, "", None)

# Real time (scripts/bench-writes-process.sh): the bytes a day of midday
# saves, against the day logs'. 388 MB (2427 whole-file saves) before the
# saves of a minute were gathered into one write.
v, fig = procfig("writes_write_bytes_MB_day", lambda x: f"{x:.1f} MB")
if v is not None:
    fig += (f" ({proc.get('writes_settings_writes_day', '?')} settings writes, logs "
            f"{proc.get('writes_logs_MB_day', '?')} MB: {proc.get('writes_times_logs', '?')}x)")
row("real service, bytes to the disk a day (write_bytes), 22 devices, ten-year file", fig,
    "<= 20 MB", None if v is None else v <= 20.0)
v, fig = procfig("writes_fs_MB_day", lambda x: f"{x:.1f} MB")
if v is not None:
    fig += " (" + proc.get("writes_fs", "?") + ")"
row("  part: the file system's own count, journal included", fig, "", None)
# The largest answer, a device's full day, against nginx serving its bytes
# (scripts/bench-web-nginx.sh); at least half nginx's rate at one client.
for c in (1, 50, 200):
    v, fig = procfig("web_nginx_c%d_ratio" % c, lambda x: f"{x:.2f}x")
    if v is not None:
        fig = (f"{proc['web_nginx_c%d_kestrano_rps' % c]} / {proc['web_nginx_c%d_nginx_rps' % c]} "
               f"requests/s ({v:.2f}x)")
    row(f"web: full day's /today, {c} client(s), kestrano / nginx", fig,
        ">= 0.5x" if c == 1 else "", None if v is None or c != 1 else v >= 0.5)

w = [max(len(r[i]) for r in rows) for i in range(4)]
for r in rows:
    print("  ".join(c.ljust(w[i]) for i, c in enumerate(r)))
PY
# The table is printed either way; a failed program still fails the run.
case "$st_bench $st_mem $st_desktop $st_dmem $st_proc" in
  *"benchmark failed"*) exit 1 ;;
esac
