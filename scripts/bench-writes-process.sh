#!/usr/bin/env bash
# What the real headless service writes to the disk, in real time: 22
# devices (11 FX, 11 MX) from kestrano-mate-sim on a pseudo-terminal, logging
# on, a ten-year settings file (156 kB), the clock at 12:00 and running at
# real speed (a fast test clock hides most saves). After 30 s to settle it
# measures whole ten-minute periods of the schedule (each holds one log
# flush and one save minute, 1/144 of a day's):
#   - /proc/PID/io: write_bytes (bytes the process sent towards the disk),
#     wchar (bytes handed to write()), cancelled_write_bytes;
#   - the file system's own counters: lifetime_write_kbytes of its ext4 and
#     the sectors its block device wrote (/proc/diskstats), taken after a
#     syncfs. As root the folder is a file system of its own (an ext4 image
#     on a loop device), so these count the service's writes alone, journal
#     and metadata included; otherwise they are the folder's file system's,
#     shared with whatever else runs, and said so;
#   - the writes of solvik.ini (inotify: a rename onto it, or a close after
#     writing it in place) and the growth of the day logs.
# Bytes a day are the periods' bytes times 144 / periods: a day of midday
# saves, the most a day can write (at night a dark MX's save changes
# nothing and writes nothing). Prints "name value" lines for
# scripts/bench.sh's table; a figure it could not take is "name n/a:reason".
#   scripts/bench-writes-process.sh [BUILD_DIR]      (default build/release)
#   BENCH_WRITES_PERIODS=1   ten-minute periods measured (at least 1)
#   BENCH_WRITES_PERIOD_S=600   shorter only to try the script: the figures
#                               then are not a day's
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-${BUILD_DIR:-build/release}}
exec python3 - "$build/src/app/kestrano" "$build/src/sim/kestrano-mate-sim" \
  "${BENCH_WRITES_PERIODS:-1}" "${BENCH_WRITES_PERIOD_S:-600}" <<'PY'
import ctypes, os, shutil, signal, struct, subprocess, sys, tempfile, time

sys.dont_write_bytecode = True
sys.path.insert(0, "scripts")
from bench_service import out, settings_text, start_service, start_simulator

exe, sim, periods = sys.argv[1], sys.argv[2], max(1, int(sys.argv[3]))
PERIOD_S = float(sys.argv[4])
SETTLE_S = 30
IN_CLOSE_WRITE, IN_MOVED_TO = 0x08, 0x80

for f in (exe, sim):
    if not os.access(f, os.X_OK):
        out("writes_write_bytes_MB_day", "n/a:no executable " + f)
        sys.exit(0)

def proc_io(pid):
    with open("/proc/%d/io" % pid) as f:
        return {k: int(v) for k, v in (l.split(":") for l in f)}

def mount_of(path):
    """The mount holding `path`: (mount point, device name, fs type)."""
    best = ("", "", "")
    with open("/proc/self/mountinfo") as f:
        for line in f:
            left, right = line.split(" - ")
            point = left.split()[4]
            fstype, source = right.split()[:2]
            if (path == point or path.startswith(point.rstrip("/") + "/")) and \
                    len(point) >= len(best[0]):
                best = (point, os.path.basename(source), fstype)
    return best

def fs_counters(dev):
    """lifetime_write_kbytes of an ext4 on `dev` and the device's written
    sectors; None for what cannot be read."""
    kb = sectors = None
    try:
        with open("/sys/fs/ext4/%s/lifetime_write_kbytes" % dev) as f:
            kb = int(f.read())
    except OSError:
        pass
    with open("/proc/diskstats") as f:
        for line in f:
            p = line.split()
            if p[2] == dev:
                sectors = int(p[9])
    return kb, sectors

class Watch:
    """The writes of solvik.ini in a folder, with their times."""
    def __init__(self, folder):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0 or self.libc.inotify_add_watch(
                self.fd, folder.encode(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0:
            self.fd = -1
        self.times = []
    def drain(self, clock):
        while self.fd >= 0:
            try:
                buf = os.read(self.fd, 65536)
            except BlockingIOError:
                return
            at = 0
            while at < len(buf):
                _, mask, _, n = struct.unpack_from("iIII", buf, at)
                name = buf[at + 16:at + 16 + n].rstrip(b"\0")
                if name == b"solvik.ini" and mask & (IN_MOVED_TO | IN_CLOSE_WRITE):
                    self.times.append(clock)
                at += 16 + n

def logs_bytes(work):
    d = os.path.join(work, "logs")
    return sum(os.path.getsize(os.path.join(d, n)) for n in os.listdir(d))

base = tempfile.mkdtemp(prefix="kestrano-writes-")
mounted = False
image = None
try:
    work = os.path.join(base, "app")
    if os.geteuid() == 0 and shutil.which("mkfs.ext4"):
        image = base + ".img"
        with open(image, "wb") as f:
            f.truncate(256 << 20)
        os.mkdir(work)
        # Inode tables and journal made now: their lazy making would count.
        r = subprocess.run(["mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0",
                            image], capture_output=True)
        if r.returncode == 0:
            mounted = subprocess.run(["mount", "-o", "loop", image, work],
                                     capture_output=True).returncode == 0
        if mounted:
            shutil.rmtree(os.path.join(work, "lost+found"), ignore_errors=True)
        else:
            os.rmdir(work)
    if not mounted:
        os.makedirs(work, exist_ok=True)
    point, dev, fstype = mount_of(os.path.realpath(work))
    out("writes_fs", ("%s on %s, a file system of its own" if mounted else
                      "%s on %s, shared with the rest of the machine") % (fstype, dev))

    total = SETTLE_S + periods * PERIOD_S + 10
    s, pty = start_simulator(sim, 1, "12:00:00", "--seconds", str(int(total)))
    ini = settings_text(10, pty)
    # Its output goes beside the measured folder; its size is reported.
    k, log = start_service(exe, work, pty, 1, "12:00:00", ini_text=ini, output_dir=base)
    t0 = time.monotonic()
    watch = Watch(work)

    def snapshot():
        subprocess.run(["sync", "-f", work], check=False)
        return proc_io(k.pid), fs_counters(dev), logs_bytes(work), time.monotonic()

    while time.monotonic() - t0 < SETTLE_S and k.poll() is None:
        time.sleep(0.5)
    watch.drain(0)
    watch.times.clear()
    a = snapshot()
    end = a[3] + periods * PERIOD_S
    while time.monotonic() < end and k.poll() is None:
        time.sleep(min(1.0, max(0.0, end - time.monotonic())))
        watch.drain(time.monotonic() - a[3])
    if k.poll() is not None:
        out("writes_write_bytes_MB_day", "n/a:kestrano ended early (exit %d)" % k.returncode)
        sys.exit(0)
    b = snapshot()
    watch.drain(b[3] - a[3])
    k.send_signal(signal.SIGTERM)
    k.wait(timeout=60)
    s.send_signal(signal.SIGTERM)
    s.wait(timeout=30)
    log.close()

    day = 86400.0 / (periods * PERIOD_S)
    io_a, io_b = a[0], b[0]
    mb = lambda n: "%.2f" % (n * day / 1e6)
    out("writes_minutes", "%.1f" % ((b[3] - a[3]) / 60))
    out("writes_settings_kB", "%.1f" % (os.path.getsize(os.path.join(work, "solvik.ini")) / 1e3))
    out("writes_settings_writes", len(watch.times))
    out("writes_settings_writes_day", "%.0f" % (len(watch.times) * day))
    out("writes_settings_write_at_s", ",".join("%.0f" % t for t in watch.times) or "none")
    wb = io_b["write_bytes"] - io_a["write_bytes"]
    out("writes_write_bytes_MB_day", mb(wb))
    out("writes_wchar_MB_day", mb(io_b["wchar"] - io_a["wchar"]))
    out("writes_cancelled_MB_day", mb(io_b["cancelled_write_bytes"] - io_a["cancelled_write_bytes"]))
    (kb_a, sec_a), (kb_b, sec_b) = a[1], b[1]
    out("writes_fs_MB_day", mb((kb_b - kb_a) * 1024) if kb_a is not None and kb_b is not None
        else "n/a:no /sys/fs/ext4/%s" % dev)
    out("writes_disk_MB_day", mb((sec_b - sec_a) * 512) if sec_a is not None and sec_b is not None
        else "n/a:no %s in /proc/diskstats" % dev)
    lb = b[2] - a[2]
    out("writes_logs_MB_day", mb(lb))
    out("writes_times_logs", "%.1f" % (wb / lb) if lb > 0 else "n/a:the logs did not grow")
    out("writes_output_kB", "%.1f" % (os.path.getsize(os.path.join(base, "out.txt")) / 1e3))
finally:
    if mounted:
        subprocess.run(["umount", os.path.join(base, "app")], check=False)
    if image:
        os.unlink(image)
    shutil.rmtree(base, ignore_errors=True)
PY
