#!/usr/bin/env bash
# The dashboard's largest answer against a static server: the real headless
# service with an MX's full day on its chart (its day log replayed at the
# start, the simulator sending on), GET /api/devices/A/today at 1, 50 and
# 200 keep-alive clients (wrk), and Debian's nginx serving the same bytes
# from a file on another loopback port, one worker as the dashboard has one
# thread. About a minute. Prints "name value" lines.
#   scripts/bench-web-nginx.sh [BUILD_DIR]
#   BENCH_WEB_SECONDS=5 (each run), BENCH_WEB_PATH=/api/devices/A/today
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-${BUILD_DIR:-build/release}}
exec python3 - "$build/src/app/kestrano" "$build/src/sim/kestrano-mate-sim" \
  "${BENCH_WEB_SECONDS:-5}" "${BENCH_WEB_PATH:-/api/devices/A/today}" <<'PY'
import os, re, shutil, socket, subprocess, sys, tempfile, time, urllib.request

sys.dont_write_bytecode = True
sys.path.insert(0, "scripts")
from bench_service import out

exe, sim, seconds, path = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
DATE = "2004-03-19"
START = "23:40:00"
for f in (exe, sim):
    if not os.access(f, os.X_OK):
        out("web_nginx", "n/a:no executable " + f)
        sys.exit(0)
nginx = shutil.which("nginx") or ("/usr/sbin/nginx" if os.access("/usr/sbin/nginx", os.X_OK) else None)
wrk = shutil.which("wrk")
if not nginx or not wrk:
    out("web_nginx", "n/a:nginx or wrk missing (scripts/install-deps.sh)")
    sys.exit(0)

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]

work = tempfile.mkdtemp(prefix="kestrano-bench-nginx-")
procs = []
try:
    logs = os.path.join(work, "logs")
    os.mkdir(logs)
    # The day so far in the day log format: the chart's points from 00:00.
    day = subprocess.run([sim, "--data-file", "--mx", "A", "--start", "00:00", "--seconds",
                          "85200", "--speed", "1000000", "--date", DATE],
                         capture_output=True, check=True).stdout.decode("latin-1")
    with open(os.path.join(logs, "A" + DATE.replace("-", "") + ".log"), "w", newline="") as f:
        f.write("".join(l for l in day.splitlines(True) if l[17:19] == "A,"))
    s = subprocess.Popen([sim, "--pty", "--mx", "A", "--speed", "1", "--start", START,
                          "--date", DATE, "--hold-open"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    procs.append(s)
    pty = s.stdout.readline().strip()
    kport = free_port()
    with open(os.path.join(work, "solvik.ini"), "w", newline="") as f:
        f.write("".join(l + "\r\n" for l in (
            "[General]", "SingleLine=0", "File=0", "Stream=1", "[Logging]", "Enabled=1",
            "[Mate]", "Device=" + pty, "[Web]", "Enabled=1", "bind=127.0.0.1",
            "port=%d" % kport)))
    env = dict(os.environ, KESTRANO_TEST_CLOCK="%s %s@1" % (DATE, START),
               XDG_CONFIG_HOME=os.path.join(work, "config"))
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    k = subprocess.Popen([exe, "--headless", "--app-dir", work],
                         stdout=open(os.path.join(work, "out.txt"), "w"),
                         stderr=subprocess.STDOUT, env=env)
    procs.append(k)
    url = "http://127.0.0.1:%d%s" % (kport, path)
    body = None
    for _ in range(100):
        try:
            with urllib.request.urlopen(url, timeout=5) as r:
                body = r.read()
            if len(body) > 50000:
                break
        except OSError:
            pass
        time.sleep(0.2)
    if not body:
        out("web_nginx", "n/a:the service did not answer " + path)
        sys.exit(0)
    # The same bytes from nginx.
    www = os.path.join(work, "www")
    os.mkdir(www)
    with open(os.path.join(www, "today.json"), "wb") as f:
        f.write(body)
    nport = free_port()
    temp = os.path.join(work, "nginx-temp")
    os.mkdir(temp)
    conf = os.path.join(work, "nginx.conf")
    with open(conf, "w") as f:
        f.write("""daemon off; master_process off; worker_processes 1;
pid %(w)s/nginx.pid; error_log %(w)s/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off; sendfile on; tcp_nopush on; keepalive_requests 1000000;
  client_body_temp_path %(t)s; proxy_temp_path %(t)s; fastcgi_temp_path %(t)s;
  uwsgi_temp_path %(t)s; scgi_temp_path %(t)s;
  types { application/json json; }
  server { listen 127.0.0.1:%(p)d; root %(www)s; }
}
""" % {"w": work, "t": temp, "p": nport, "www": www})
    n = subprocess.Popen([nginx, "-p", work, "-c", conf], stderr=subprocess.DEVNULL)
    procs.append(n)
    nurl = "http://127.0.0.1:%d/today.json" % nport
    for _ in range(50):
        try:
            with urllib.request.urlopen(nurl, timeout=5) as r:
                if r.read() == body:
                    break
        except OSError:
            time.sleep(0.1)

    def run(target, clients):
        threads = 1 if clients == 1 else 2
        r = subprocess.run([wrk, "-t%d" % threads, "-c%d" % clients, "-d%ss" % seconds, target],
                           capture_output=True, text=True, timeout=int(seconds) * 4 + 30)
        m = re.search(r"Requests/sec:\s+([\d.]+)", r.stdout)
        bad = re.search(r"Non-2xx or 3xx responses:\s+(\d+)", r.stdout)
        errors = re.search(r"Socket errors:.*", r.stdout)
        return (float(m.group(1)) if m else 0.0, int(bad.group(1)) if bad else 0,
                errors.group(0) if errors else "")

    out("web_nginx_path", path)
    out("web_nginx_bytes", len(body))
    for clients in (1, 50, 200):
        ours, ours_bad, ours_err = run(url, clients)
        theirs, _, _ = run(nurl, clients)
        out("web_nginx_c%d_kestrano_rps" % clients, "%.0f" % ours)
        out("web_nginx_c%d_nginx_rps" % clients, "%.0f" % theirs)
        out("web_nginx_c%d_ratio" % clients, "%.3f" % (ours / theirs if theirs else 0))
        out("web_nginx_c%d_kestrano_non2xx" % clients, ours_bad)
        if ours_err:
            out("web_nginx_c%d_kestrano_socket_errors" % clients, ours_err.replace(" ", "_"))
finally:
    for p in reversed(procs):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(timeout=15)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
    shutil.rmtree(work, ignore_errors=True)
PY
