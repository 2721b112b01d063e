"""The real headless service of the process benchmarks (scripts/bench-process.sh,
scripts/bench-web-process.sh): kestrano-mate-sim sends 22 devices (11 FX,
11 MX) on a pseudo-terminal, and `kestrano --headless` reads them in a
folder of its own, its clock run as fast as the simulator."""

import os
import subprocess

FX = ",".join("0123456789:")
MX = ",".join("ABCDEFGHIJK")
DATE = "2004-03-19"


def out(name, value):
    print(name, value, flush=True)


def start_simulator(sim, speed, start, *extra):
    """The simulator from `start` (hh:mm:ss) at `speed`; returns it and its
    pseudo-terminal's name."""
    s = subprocess.Popen([sim, "--pty", "--fx", FX, "--mx", MX, "--speed", str(speed),
                          "--start", start, "--date", DATE, *extra, "--hold-open"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return s, s.stdout.readline().strip()


def start_service(exe, work, pty, speed, start, *ini_lines):
    """kestrano --headless in `work` on the line `pty`, with `ini_lines`
    after the settings every run has; returns it and its output file."""
    os.mkdir(os.path.join(work, "logs"))
    with open(os.path.join(work, "solvik.ini"), "w", newline="") as f:
        f.write("".join(l + "\r\n" for l in (
            "[General]", "SingleLine=0", "File=0", "Stream=1", "[Logging]", "Enabled=1",
            "[Mate]", "Device=" + pty, *ini_lines)))
    env = dict(os.environ, KESTRANO_TEST_CLOCK="%s %s@%g" % (DATE, start, speed),
               XDG_CONFIG_HOME=os.path.join(work, "config"))
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    log = open(os.path.join(work, "out.txt"), "w")
    k = subprocess.Popen([exe, "--headless", "--app-dir", work], stdout=log,
                         stderr=subprocess.STDOUT, env=env)
    return k, log
