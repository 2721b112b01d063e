#!/usr/bin/env bash
# The real headless service fed by the simulator (22 devices, ten times real
# time), in phases of 30 s without web clients and with 50 clients polling
# /api/devices once a second, in turns: the program's thread's processor
# time per record in each, from the kernel's own count
# (/proc/PID/task/TID/schedstat), and the server thread's. About four
# minutes. Prints "name value" lines.
#   scripts/bench-web-process.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-${BUILD_DIR:-build/release}}
exec python3 - "$build/src/app/kestrano" "$build/src/sim/kestrano-mate-sim" \
  "${BENCH_WEB_PHASE_S:-30}" <<'PY'
import json, os, random, shutil, signal, socket, subprocess, sys, tempfile, threading, time
import urllib.request

sys.dont_write_bytecode = True
sys.path.insert(0, "scripts")
from bench_service import out, start_service, start_simulator

exe, sim, phase = sys.argv[1], sys.argv[2], float(sys.argv[3])
SPEED = 10

for f in (exe, sim):
    if not os.access(f, os.X_OK):
        out("web_process", "n/a:no executable " + f)
        sys.exit(0)

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]

def cpu_ns(pid, tid):
    with open("/proc/%d/task/%d/schedstat" % (pid, tid)) as f:
        return int(f.read().split()[0])

def thread_named(pid, name):
    for tid in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
            if f.read().strip() == name:
                return int(tid)
    return None

def records(port):
    with urllib.request.urlopen("http://127.0.0.1:%d/api/devices" % port, timeout=10) as r:
        return sum(d["records"] for d in json.load(r)["devices"])

def poll(port, stop, failures):
    time.sleep(random.random())
    url = "http://127.0.0.1:%d/api/devices" % port
    next_at = time.monotonic()
    while not stop.is_set():
        try:
            with urllib.request.urlopen(url, timeout=10) as r:
                r.read()
        except OSError:
            failures.append(1)
        next_at += 1.0
        stop.wait(max(0.0, next_at - time.monotonic()))

work = tempfile.mkdtemp(prefix="kestrano-webbench-")
s = k = None
try:
    s, pty = start_simulator(sim, SPEED, "12:00:00")
    port = free_port()
    k, log = start_service(exe, work, pty, SPEED, "12:00:00",
                           "[Web]", "Enabled=1", "bind=127.0.0.1", "port=%d" % port)
    time.sleep(5.0)
    if k.poll() is not None:
        out("web_process", "n/a:the service ended (exit %d)" % k.returncode)
        sys.exit(0)
    # A build that serves from the program's thread has no such thread.
    web = thread_named(k.pid, "kestrano-web")

    def measure(clients):
        stop, failures = threading.Event(), []
        threads = [threading.Thread(target=poll, args=(port, stop, failures))
                   for _ in range(clients)]
        for t in threads:
            t.start()
        time.sleep(2.0)  # every client polling
        n0, m0 = records(port), cpu_ns(k.pid, k.pid)
        w0 = cpu_ns(k.pid, web) if web else 0
        time.sleep(phase)
        n1, m1 = records(port), cpu_ns(k.pid, k.pid)
        w1 = cpu_ns(k.pid, web) if web else 0
        stop.set()
        for t in threads:
            t.join()
        n = max(1, n1 - n0)
        return (m1 - m0) / n / 1000.0, (w1 - w0) / phase / 1e6, n / phase, len(failures)

    # Alternating phases, so that a drift of the machine or of the program
    # (its statistics saves come every five program minutes: one a phase of
    # 30 s) falls on both kinds alike.
    kinds = {"none": [], "50": []}
    webms = {"none": [], "50": []}
    for i, clients in enumerate([0, 50, 0, 50, 0, 50, 0]):
        kind = "50" if clients else "none"
        us, web_ms, rate, failed = measure(clients)
        kinds[kind].append(us)
        webms[kind].append(web_ms)
        out("web_process_phase_%d_%s_us_per_record" % (i, kind), "%.2f" % us)
        out("web_process_phase_%d_records_per_s" % i, "%.0f" % rate)
        if clients:
            out("web_process_phase_%d_failed_polls" % i, failed)
    mean = {k: sum(v) / len(v) for k, v in kinds.items()}
    out("web_process_main_us_per_record_none", "%.2f" % mean["none"])
    out("web_process_main_us_per_record_50", "%.2f" % mean["50"])
    out("web_process_web_thread_ms_per_s_50", "%.2f" % (sum(webms["50"]) / len(webms["50"])))
    out("web_process_slower_pct", "%.1f" % ((mean["50"] / mean["none"] - 1) * 100))
finally:
    for p in (k, s):
        if p is not None and p.poll() is None:
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(timeout=60)
            except subprocess.TimeoutExpired:
                p.kill()
    shutil.rmtree(work, ignore_errors=True)
PY
