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


def settings_text(years, pty):
    """A settings file of a long-running installation, as bench/BenchData.cpp
    makes it: the 22 devices' sections (place, today, a full -Days table,
    running month) and `years` years of month archives for each MX, about
    156 kB at ten years."""
    s = ["[General]", "SingleLine=0", "File=0", "Stream=1",
         "[Charts]", "smoothing=0.005", "clipping=0.05",
         "[Logging]", "Enabled=1", "Interval=60",
         "[Mate]", "Interval=20", "Port=1", "Device=" + pty,
         "[Stargate]", "Enabled=0", "host=192.168.1.20", "port=23",
         "[frmMain]", "left=0", "width=224", "top=0", "height=181"]
    for a in FX.split(",") + MX.split(","):
        s += ["[chart%s]" % a, "left=148", "top=%d" % (20 * (ord(a) % 22)), "width=632",
              "height=186"]
        s += ["[MX%s-today]" % a, "month=3", "year=2004", "day=18", "pvKwh=4.5", "ccKwh=3.9",
              "pvVmax=98", "pvImax=21", "ccImax=48"]
        s += ["[MX%s-Days]" % a] + ["%02d=%d.4,3.1,97,20,47" % (d, 2 + d % 7)
                                    for d in range(1, 32)] + ["today=4.5,3.9,98,21,48"]
        s += ["[MX%s-thisMonth]" % a, "day=18", "month=3", "year=2004", "pvKwh=81.2",
              "ccKwh=70.4", "pvVmax=99", "pvImax=22", "ccImax=49"]
    for a in MX.split(","):
        for y in range(1995, 1995 + years):
            for m in range(1, 13):
                s += ["[MX%s-%d-%d]" % (a, y, m), "day=%d" % (28 + m % 3), "month=%d" % m,
                      "year=%d" % y, "pvKwh=131.7", "ccKwh=118.2", "pvVmax=101", "pvImax=23",
                      "ccImax=51"]
    return "".join(l + "\r\n" for l in s)


def start_service(exe, work, pty, speed, start, *ini_lines, ini_text=None, output_dir=None):
    """kestrano --headless in `work` on the line `pty`, with `ini_lines`
    after the settings every run has (or the whole file `ini_text`);
    returns it and its output file (out.txt in `output_dir`, else `work`)."""
    os.mkdir(os.path.join(work, "logs"))
    with open(os.path.join(work, "solvik.ini"), "w", newline="") as f:
        f.write(ini_text if ini_text is not None else "".join(l + "\r\n" for l in (
            "[General]", "SingleLine=0", "File=0", "Stream=1", "[Logging]", "Enabled=1",
            "[Mate]", "Device=" + pty, *ini_lines)))
    env = dict(os.environ, KESTRANO_TEST_CLOCK="%s %s@%g" % (DATE, start, speed),
               XDG_CONFIG_HOME=os.path.join(work, "config"))
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    log = open(os.path.join(output_dir or work, "out.txt"), "w")
    k = subprocess.Popen([exe, "--headless", "--app-dir", work], stdout=log,
                         stderr=subprocess.STDOUT, env=env)
    return k, log
