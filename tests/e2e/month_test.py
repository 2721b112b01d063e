"""A month of records through the real kestrano binary on a
pseudo-terminal the test feeds itself, with the program's clock running many
times faster than real time.

One device (an MX at "A", or an FX at "0", each a run of its own) sends a
record after a random gap of one to five seconds of the program's time, from
the evening of 29 February 2004 (the program's start-up and the test's sync
take some program hours), through the first DAYS days of March and into the
next. The test keeps the totals and maxima of each day from the records it
sent and checks every day entry, the MX's running month and the day logs.
(One device a run: the program reads some 60000 records a real second, and
two at this speed would leave it too little room on a loaded machine.)

The program stamps each record when it reads it, so a record reaches the
program somewhat after the moment the test meant (the test learns the
program's time from its output, which is never ahead of it, a write may wait
in the line's buffer, and a loaded machine may stall either side). Currents
flow only from 04:00 to 10:00, so a record that lands late, even hours late,
cannot move energy or a maximum into another day; every record carries the
day it was meant for in a field the program does not read, and the day logs
are checked against it.
"""

import os
import random
import re
import signal
import threading
import time
import tty
import unittest
from datetime import datetime, timedelta

from e2e_test import Run, checksummed, serial_ini

# Program seconds per real second: the 31 days of March in about 90 s. A
# loaded machine stalls a process for more than a second now and then: at
# this speed that is ten hours of the day, still inside the night between the
# sun hours. A sanitized build reads records a few times slower; it runs
# fewer days at a lower speed.
SPEED = int(os.environ.get("KESTRANO_MONTH_SPEED", "30000"))
FIRST_DAY = datetime(2004, 3, 1)
CLOCK_START = datetime(2004, 2, 29, 18, 0, 0)
DAYS = int(os.environ.get("KESTRANO_MONTH_DAYS", "31"))  # from 1 March, at most 31
# Records go on into the night of the day after, whose start closes the last
# day.
END = DAYS * 86400 + 30 * 60
SUN_FROM, SUN_TO = 4 * 3600, 10 * 3600
# The MX's own day count changes to the new day at 01:00; until then it
# still reports the day before.
COUNT_RESET = 3600
DIVISOR = 3600000.0  # one record a second on the serial line
STAMP = re.compile(r"^(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d) ")


def round_tenth(x):
    # Half to even, as the program rounds.
    return round(x / 0.1) * 0.1


class MxDay:
    """What one day of an MX should hold, kept as its records are made."""

    address = "A"
    # The day sits in field 1; the charger current, 30 A at least, tells a
    # record of the sun hours.
    LOG_LINE = re.compile(r"^\d{4}\.\d{3,} : (\d\d):(\d\d),A,(\d\d),(\d\d),.*\r$")

    @staticmethod
    def sunny(fields):
        return int(fields) >= 30
    PROBE = checksummed("A,00,00,00,020,000,00,00,000,01,125,000,000")

    def __init__(self, before):
        self.before = before  # the day before, or None
        self.cc_kwh = 0.0
        self.pv_vmax = 0.0
        self.pv_imax = 0
        self.cc_imax = 0
        self.count_tenths = 0  # the controller's own count of the day

    def record(self, tod, day, rng):
        if SUN_FROM <= tod < SUN_TO:
            amps, pv_amps = rng.randint(30, 70 + day % 20), rng.randint(0, 30)
            pv_volts, batt = rng.randint(30, 100 + day), rng.randint(120, 150)
        else:
            amps = pv_amps = 0
            pv_volts, batt = 20, 125
        self.cc_kwh += amps * (batt / 10.0) / DIVISOR
        self.pv_vmax = max(self.pv_vmax, pv_volts)
        self.pv_imax = max(self.pv_imax, pv_amps)
        self.cc_imax = max(self.cc_imax, amps)
        if tod >= COUNT_RESET:
            self.count_tenths = int(self.cc_kwh * 10)
            count = self.count_tenths
        else:
            count = self.before.count_tenths if self.before else 0
        return checksummed("A,%02d,%02d,%02d,%03d,%03d,00,00,000,01,%03d,000,000" % (
            day + 1, amps, pv_amps, pv_volts, count, batt))

    def entry(self):
        return [self.count_tenths / 10.0, round_tenth(self.cc_kwh), self.pv_vmax, self.pv_imax,
                self.cc_imax]


class FxDay:
    """What one day of an FX should hold: charger, line and inverter."""

    address = "0"
    # The day sits in the warnings field; the AC input voltage, 100 V at night
    # and 110 V at least in the sun hours, tells a record of the sun hours.
    LOG_LINE = re.compile(r"^\d{4}\.\d{3,} : (\d\d):(\d\d),0,(?=.*,0(\d\d),\d{3}\r$)"
                          r"\d\d,\d\d,\d\d,(\d{3}),")

    @staticmethod
    def sunny(fields):
        return int(fields) >= 110
    PROBE = checksummed("0,00,00,00,100,100,00,03,000,02,548,024,000")

    def __init__(self, before):
        self.kwh = [0.0, 0.0, 0.0]
        self.imax = [0, 0, 0]

    def record(self, tod, day, rng):
        if SUN_FROM <= tod < SUN_TO:
            amps = [rng.randint(0, 12 + day % 7), rng.randint(0, 9), rng.randint(0, 20)]
            ac_in, ac_out = rng.randint(110, 130), rng.randint(115, 125)
        else:
            amps = [0, 0, 0]
            ac_in = ac_out = 100
        chrgr, buy, inv = amps
        watts = (ac_in * float(chrgr), ac_in * float(buy), ac_out * float(inv))
        for i in range(3):
            self.kwh[i] += watts[i] / DIVISOR
            self.imax[i] = max(self.imax[i], amps[i])
        return checksummed("0,%02d,%02d,%02d,%03d,%03d,00,03,000,02,548,024,0%02d" % (
            inv, chrgr, buy, ac_in, ac_out, day + 1))

    def entry(self):
        return [round_tenth(k) for k in self.kwh] + self.imax


class Feed:
    """The records in time order, made as they are due, and what each day
    should hold."""

    def __init__(self, kind, seed, start):
        self.rng = random.Random(seed)
        # By day from FIRST_DAY: -1 is 29 February.
        self.days = {}
        for day in range(-1, DAYS + 1):
            self.days[day] = kind(self.days.get(day - 1))
        self.next = start

    def due(self, until):
        """The records meant for program seconds up to `until` (seconds
        from the first day's midnight), as bytes for the line."""
        out = []
        while self.next <= until and not self.finished():
            day = self.next // 86400
            out.append("\n" + self.days[day].record(self.next % 86400, day, self.rng) + "\r")
            self.next += self.rng.randint(1, 5)
        return "".join(out).encode("ascii")

    def finished(self):
        return self.next > END


def write_all(fd, data):
    while data:
        data = data[os.write(fd, data):]


def section_value(ini, section, key):
    body = ini.split("[" + section + "]\r\n", 1)[1].split("\r\n[", 1)[0]
    for line in body.split("\r\n"):
        if line.startswith(key + "="):
            return line[len(key) + 1:]
    raise AssertionError("no %s in [%s]" % (key, section))


class MonthRun:
    """One device's month; the subclasses name the device."""

    kind = None

    def setUp(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        ini = serial_ini(os.ttyname(self.slave),
                         "[Web]\r\nEnabled=0\r\n[Mqtt]\r\nEnabled=0\r\n[Stargate]\r\nEnabled=0\r\n")
        # In memory where there is such a folder: every save of the settings
        # file waits for the disk, and at this speed a wait of half a second
        # on a busy disk is eight hours of the program's day.
        parent = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
        self.run_ = Run(ini, clock=CLOCK_START.strftime("%Y-%m-%d %H:%M:%S") + "@%d" % SPEED,
                        parent=parent)
        self.lines = []
        self.seen = threading.Event()
        self.reader = threading.Thread(target=self._read_output, daemon=True)
        self.reader.start()

    def tearDown(self):
        if self.run_.proc.poll() is None:
            self.run_.proc.kill()
            self.run_.proc.wait()
        self.reader.join(timeout=10)
        for stream in (self.run_.proc.stdout, self.run_.proc.stderr):
            stream.close()
        os.close(self.master)
        os.close(self.slave)
        self.run_.cleanup()

    def _read_output(self):
        # Read as it comes, so the program never waits on a full pipe; the
        # moment of each line is the test's view of the program's clock.
        for line in self.run_.proc.stdout:
            self.lines.append((time.monotonic(), line))
            if 'with address "%s"' % self.kind.address in line:
                self.seen.set()

    def _sync(self):
        """Sends night records until the program names the device; gives
        the program's second printed with that line (from FIRST_DAY) and
        the moment the test read it."""
        for _ in range(400):
            # Two in a row, as a new address needs on the line before it is
            # a device; at the clock's speed they must come together.
            write_all(self.master, ("\n" + self.kind.PROBE + "\r").encode("ascii") * 2)
            if self.seen.wait(0.05):
                break
        self.assertTrue(self.seen.is_set(), self.lines)
        read_at, line = next((a, l) for a, l in self.lines if "with address" in l)
        m = STAMP.match(line)
        self.assertIsNotNone(m, line)
        at = datetime(*(int(g) for g in m.groups()))
        return int((at - FIRST_DAY).total_seconds()), read_at

    def test_every_day_entry_is_the_sum_of_its_records(self):
        seed = 17
        program_at, real_at = self._sync()
        # The probes carry no current and night values only: they change no
        # day's totals or maxima.
        self.assertLess(program_at, SUN_FROM, "the program's clock ran past the night of 1 March")
        feed = Feed(self.kind, seed, program_at + 1)
        # The records go out in batches; pauses of varying length keep the
        # seconds the program reads them in from falling into a fixed
        # pattern that would never include the log or save second.
        pauses = random.Random(seed + 1)
        most_behind = 0.0
        while not feed.finished():
            now = program_at + (time.monotonic() - real_at) * SPEED
            data = feed.due(int(now))
            if data:
                write_all(self.master, data)
                most_behind = max(most_behind,
                                  program_at + (time.monotonic() - real_at) * SPEED - now)
            time.sleep(pauses.uniform(0.0002, 0.0015))
        time.sleep(0.5)
        self.run_.assert_alive()
        self.run_.proc.send_signal(signal.SIGTERM)
        rc = self.run_.proc.wait(timeout=60)
        err = self.run_.proc.stderr.read()
        note = "seed %d; the test's writes were up to %.0f program seconds late" % (
            seed, most_behind)
        self.assertEqual(rc, 0, err)
        self.assertEqual(err, "", note)

        ini = self.run_.file("solvik.ini")
        days = "MX%s-Days" % self.kind.address
        for day in range(DAYS):
            want = feed.days[day].entry()
            with self.subTest(day=day + 1):
                got = [float(v) for v in section_value(ini, days, "%02d" % (day + 1)).split(",")]
                self.assertEqual(len(got), len(want))
                for g, w in zip(got, want):
                    self.assertAlmostEqual(g, w, places=9, msg=note)
                # Each day brings energy, so a day counted twice or filed
                # under another shows.
                self.assertGreater(want[1 if self.kind is MxDay else 0], 1.0)
        if self.kind is MxDay:
            self.check_running_month(ini, [feed.days[day] for day in range(DAYS)])

        # 29 February, the days run, the day after.
        names = [self.kind.address + (FIRST_DAY + timedelta(days=i)).strftime("%Y%m%d") + ".log"
                 for i in range(-1, DAYS + 1)]
        # Beside them may stand a month's average day (a name without the
        # day), made when a record comes in second 15 of a month's first
        # minute.
        self.assertEqual([n for n in self.run_.logs() if re.fullmatch(r".\d{8}\.log", n)], names)
        for i, name in enumerate(names):
            with self.subTest(log=name):
                self.check_day_log(self.run_.file("logs", name), i, whole=1 <= i <= DAYS)

    def check_running_month(self, ini, days):
        # Every day run counted once.
        section = "MXA-thisMonth"
        self.assertEqual(section_value(ini, section, "day"), str(DAYS))
        self.assertAlmostEqual(float(section_value(ini, section, "pvKwh")),
                               sum(d.entry()[0] for d in days), places=6)
        self.assertAlmostEqual(float(section_value(ini, section, "ccKwh")),
                               sum(d.entry()[1] for d in days), places=6)
        self.assertEqual(section_value(ini, section, "pvImax"), str(max(d.pv_imax for d in days)))
        self.assertEqual(section_value(ini, section, "ccImax"), str(max(d.cc_imax for d in days)))

    def check_day_log(self, text, day, whole):
        """The lines of a day log: the day before's last lines stamped 23:59
        at its head, then the day's own in time order. A record of the sun
        hours is that day's; one of the night may be one of the day before
        that came late. `day` counts from 29 February as 0."""
        entries = []
        for raw in text.split("\n"):
            m = self.kind.LOG_LINE.match(raw)
            if m:
                entries.append((int(m.group(1)) * 60 + int(m.group(2)), int(m.group(3)),
                                self.kind.sunny(m.group(4))))
        head = 0
        while head < len(entries) and entries[head][0] == 23 * 60 + 59:
            self.assertEqual(entries[head][1:], (day - 1, False))
            head += 1
        own = entries[head:]
        minutes = [m for m, _, _ in own]
        self.assertEqual(minutes, sorted(minutes))
        for minute, meant, sunny in own:
            self.assertIn(meant, (day,) if sunny else (day - 1, day), minute)
        if whole:
            # The sun hours of the day are there.
            self.assertTrue(any(sunny for _, _, sunny in own), own[:5])


class MxMonth(MonthRun, unittest.TestCase):
    kind = MxDay


class FxMonth(MonthRun, unittest.TestCase):
    kind = FxDay


if __name__ == "__main__":
    unittest.main()
