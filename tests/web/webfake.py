"""Starts the fake dashboard server on a loopback port the system picks."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

FAKE = os.environ.get("KESTRANO_WEB_FAKE", "")
BINARY_DIR = os.environ.get("KESTRANO_BINARY_DIR", tempfile.gettempdir())


def stop_process(proc, grace=5):
    """Asks a child to end, then makes it."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class FakeServer:
    def __init__(self, *args):
        if not FAKE:
            raise unittest.SkipTest("KESTRANO_WEB_FAKE not set")
        self.proc = subprocess.Popen([FAKE, *args], stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().split()
        if len(line) != 2 or line[0] != "port":
            self.stop()
            raise RuntimeError("fake server did not start")
        self.port = int(line[1])
        self.base = "http://127.0.0.1:%d" % self.port

    def stop(self):
        stop_process(self.proc)
        if self.proc.stdout:
            self.proc.stdout.close()


def screenshot_dir():
    d = os.path.join(BINARY_DIR, "screenshots")
    os.makedirs(d, exist_ok=True)
    return d


KESTRANO = os.environ.get("KESTRANO_BIN", "")
SIM = os.environ.get("KESTRANO_SIM", "")


def crlf(*lines):
    return "".join(line + "\r\n" for line in lines)


class LiveProgram:
    """The real kestrano, headless, fed by the MATE simulator (an FX at 0, an
    MX at A and a FLEXnet DC at b, one record a second each), its dashboard on a loopback port
    the system picks. Its folder holds a few days of statistics and logs."""

    def __init__(self, token=""):
        if not KESTRANO or not SIM:
            raise unittest.SkipTest("KESTRANO_BIN or KESTRANO_SIM not set")
        import datetime
        self.today = datetime.date.today()
        self.dir = tempfile.mkdtemp(prefix="kestrano-web-live-")
        logs = os.path.join(self.dir, "logs")
        os.mkdir(logs)
        self.prior = [self.today - datetime.timedelta(days=n) for n in range(1, 6)]
        first = self.today.replace(day=1)
        self.last_month = (first - datetime.timedelta(days=1)).replace(day=1)
        # One simulated day in the day log format, for the prior days' logs
        # and the month file of last month's average day.
        day = subprocess.run([SIM, "--data-file", "--fx", "0", "--mx", "A", "--start", "05:00",
                              "--seconds", "57600", "--speed", "1000000"],
                             capture_output=True, check=True).stdout.decode("latin-1")
        for address in "0A":
            lines = "".join(l for l in day.splitlines(True) if l[17:19] == address + ",")
            for d in self.prior[:3]:
                self._write(logs, "%s%s.log" % (address, d.strftime("%Y%m%d")), lines)
            self._write(logs, "%s%s.log" % (address, self.last_month.strftime("%Y%m")), lines)
        days = ["[MXA-Days]", "today=1.5,1.4,60,10,12"]
        fx_days = ["[MX0-Days]", "today=0.5,0.2,1.1,4,5,6"]
        for n, d in enumerate(self.prior):
            days.append("%02d=%d.5,%d.25,70,11,13" % (d.day, n + 2, n + 2))
            fx_days.append("%02d=%d.1,0.3,1.2,4,5,6" % (d.day, n + 1))
        # The DC at 'b' (hub port 2) keeps its own sections, "DC2-...".
        dc_days = ["[DC2-Days]", "today=2.5,1.5,80,99,24.8",
                   "%02d=3.25,2,70,100,24.1" % self.prior[0].day]
        month = "[MXA-%d-%d]" % (self.last_month.year, self.last_month.month)
        web = ["[Web]", "Enabled=1", "bind=127.0.0.1", "port=0"] + (["token=" + token] if token else [])
        # The program's clock runs ten times as fast from shortly before noon
        # of today; the simulator's twenty records a second per device give
        # it two a second of its own, so the chart gets its point each minute.
        start = "11:59:30"
        self.sim = subprocess.Popen([SIM, "--pty", "--fx", "0", "--mx", "A", "--dc", "b", "--speed", "20",
                                     "--start", start, "--date", self.day(self.today)],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        pty = self.sim.stdout.readline().strip()
        ini = crlf("[General]", "SingleLine=0", "File=0", "Stream=1", "[Logging]", "Enabled=1",
                   "[Mate]", "Device=" + pty, *web, *days, *fx_days, *dc_days, month, "day=30",
                   "month=%d" % self.last_month.month, "year=%d" % self.last_month.year,
                   "pvKwh=95.5", "ccKwh=90.25", "pvVmax=80", "pvImax=20", "ccImax=40")
        self._write(self.dir, "solvik.ini", ini)
        env = dict(os.environ)
        env["XDG_CONFIG_HOME"] = os.path.join(self.dir, "config")
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        env["KESTRANO_TEST_CLOCK"] = "%s %s@10" % (self.day(self.today), start)
        self.proc = subprocess.Popen([KESTRANO, "--headless", "--app-dir", self.dir],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     env=env, errors="replace")
        self.port = None
        for line in self.proc.stdout:
            m = re.search(r"Web dashboard on http://127\.0\.0\.1:(\d+)/", line)
            if m:
                self.port = int(m.group(1))
                break
        if not self.port:
            self.stop()
            raise RuntimeError("kestrano did not serve its dashboard: %s" % self.err)
        # Keep reading its output, so that a full pipe never stops it.
        import threading
        self.lines = []
        self.reader = threading.Thread(target=lambda: self.lines.extend(self.proc.stdout), daemon=True)
        self.reader.start()
        self.base = "http://127.0.0.1:%d" % self.port

    @staticmethod
    def _write(folder, name, text):
        with open(os.path.join(folder, name), "w", newline="") as f:
            f.write(text)

    def day(self, d):
        return d.strftime("%Y-%m-%d")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        try:
            self.rc = self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.rc = self.proc.wait()
        self.err = self.proc.stderr.read()
        self.proc.stderr.close()
        if hasattr(self, "reader"):
            self.reader.join(timeout=5)
        self.proc.stdout.close()
        stop_process(self.sim, 15)
        self.sim.stdout.close()
        shutil.rmtree(self.dir, ignore_errors=True)
