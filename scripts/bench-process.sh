#!/usr/bin/env bash
# Start-up time and memory of the real `kestrano` executable, as a user and
# the service see them (the Google Benchmark programs link no Qt and miss
# what the libraries cost):
#   - `kestrano --version`: median wall time of many runs (spawn to exit) and
#     its peak resident memory (GNU time's maximum RSS);
#   - the headless service through a day of 22 devices (11 FX, 11 MX) fed by
#     kestrano-mate-sim on a pseudo-terminal, its clock run as fast as the
#     simulator (KESTRANO_TEST_CLOCK): VmHWM and VmRSS from /proc/<pid>/status
#     at start and at the end of the day, and which of the desktop's
#     libraries its /proc/<pid>/maps holds.
# Prints "name value" lines for scripts/bench.sh's table; a figure that could
# not be taken is printed as "name n/a:reason".
#   scripts/bench-process.sh [BUILD_DIR]     (default build/release)
#   BENCH_DAY_SPEED=720  simulated seconds per real second (a day in 2 min)
#   BENCH_VERSION_RUNS=200
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-${BUILD_DIR:-build/release}}
if [ ! -x /usr/bin/time ]; then
  apt-get -o DPkg::Lock::Timeout=600 install -y time >/dev/null 2>&1 || true
fi
exec python3 - "$build/src/app/kestrano" "$build/src/sim/kestrano-mate-sim" \
  "${BENCH_DAY_SPEED:-720}" "${BENCH_VERSION_RUNS:-200}" <<'PY'
import os, shutil, signal, statistics, subprocess, sys, tempfile, time

sys.dont_write_bytecode = True
sys.path.insert(0, "scripts")
from bench_service import FX as fx, MX as mx, out, start_service, start_simulator

exe, sim, speed, runs = sys.argv[1], sys.argv[2], float(sys.argv[3]), int(sys.argv[4])
DESKTOP_LIBS = ("libQt6Widgets", "libQt6Gui", "libqcustomplot", "libQCustomPlot", "libGL",
                "libEGL", "libOpenGL", "libX11", "libxcb")

if not os.access(exe, os.X_OK):
    for n in ("version_ms", "version_hwm_kB", "headless_start_hwm_kB", "headless_day_hwm_kB"):
        out(n, "n/a:no executable " + exe)
    sys.exit(0)

def linked_desktop_libs(text):
    return sorted({w for line in text.splitlines() for w in DESKTOP_LIBS if "/" + w in line
                   or line.strip().startswith(w)})

# --version: wall time from spawn to exit; the spawn itself is included.
env = dict(os.environ)
times = []
devnull = os.open(os.devnull, os.O_WRONLY)
for _ in range(runs):
    t0 = time.perf_counter()
    pid = os.posix_spawn(exe, [exe, "--version"], env, file_actions=[
        (os.POSIX_SPAWN_DUP2, devnull, 1)])
    os.waitpid(pid, 0)
    times.append((time.perf_counter() - t0) * 1000)
times.sort()
out("version_ms", "%.2f" % statistics.median(times))
out("version_ms_min", "%.2f" % times[0])
out("version_ms_p90", "%.2f" % times[int(len(times) * 0.9)])
# Peak memory: GNU time forks a small process of its own, so the figure is
# kestrano's and not the parent's (a Python parent's pages would count).
if os.access("/usr/bin/time", os.X_OK):
    rss = []
    for _ in range(10):
        r = subprocess.run(["/usr/bin/time", "-f", "%M", exe, "--version"],
                           capture_output=True, text=True)
        rss.append(int(r.stderr.strip().splitlines()[-1]))
    out("version_hwm_kB", statistics.median_low(rss))
else:
    out("version_hwm_kB", "n/a:no /usr/bin/time (package time)")
ldd = subprocess.run(["ldd", exe], capture_output=True, text=True).stdout
out("core_libraries", len([l for l in ldd.splitlines() if "=>" in l or l.strip().startswith("/")]))
out("core_desktop_libraries", ",".join(linked_desktop_libs(ldd)) or "none")

# A day of 22 devices through the serial line.
def status(pid):
    f = {}
    with open("/proc/%d/status" % pid) as s:
        for line in s:
            k, _, v = line.partition(":")
            f[k] = v.split()[0] if v.split() else ""
    return f

if not os.access(sim, os.X_OK):
    out("headless_start_hwm_kB", "n/a:no simulator " + sim)
    out("headless_day_hwm_kB", "n/a:no simulator " + sim)
    sys.exit(0)
work = tempfile.mkdtemp(prefix="kestrano-bench-")
try:
    s, pty = start_simulator(sim, speed, "00:00:00", "--seconds", "86400")
    k, log = start_service(exe, work, pty, speed, "00:00:00")
    time.sleep(5.0)
    start = status(k.pid)
    out("headless_start_hwm_kB", start["VmHWM"])
    t0 = time.monotonic()
    day = 86400 / speed
    while time.monotonic() - t0 < day and k.poll() is None:
        time.sleep(1.0)
    if k.poll() is not None:
        out("headless_day_hwm_kB", "n/a:kestrano ended early (exit %d)" % k.returncode)
    else:
        end = status(k.pid)
        with open("/proc/%d/maps" % k.pid) as m:
            maps = m.read()
        libs = {l.split()[-1] for l in maps.splitlines() if ".so" in l}
        out("headless_day_hwm_kB", end["VmHWM"])
        out("headless_day_rss_kB", end["VmRSS"])
        out("headless_libraries", len(libs))
        out("headless_desktop_libraries", ",".join(linked_desktop_libs("\n".join(libs))) or "none")
        k.send_signal(signal.SIGTERM)
        k.wait(timeout=60)
    s.send_signal(signal.SIGTERM)
    s.wait(timeout=30)
    log.close()
    with open(os.path.join(work, "solvik.ini"), newline="") as f:
        ini = f.read()
    out("headless_day_devices", sum(1 for a in fx.split(",") + mx.split(",")
                                    if "[MX%s-today]" % a in ini))
finally:
    shutil.rmtree(work, ignore_errors=True)
PY
