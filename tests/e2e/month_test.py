"""A month of records through the real kestrano binary on a pseudo-terminal
the test feeds itself, with the program's clock running many times faster
than real time.

An MX at "A" sends a record after a random gap of one to five seconds of the
program's time, from the evening of 29 February 2004 (the program's start-up
and the test's sync take some program hours), all of March and into 1 April.
The test keeps the totals and maxima of each day from the records it sent
and checks every day entry, the running month and the day logs. (One device:
the program reads about 60000 records a real second, and two at this speed
would leave it too little room on a loaded machine.)

The program stamps each record when it reads it, so a record reaches the
program somewhat after the moment the test meant (the test learns the
program's time from its output, which is never ahead of it, and a write may
wait in the line's buffer). Currents flow only from 06:00 to 16:00, so a
record that lands late, even hours late, cannot move energy or a maximum
into another day; every record carries the day it was meant for, and the
day logs are checked against it.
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

from e2e_test import Run, serial_ini

# Program seconds per real second: 31 days in about 40 s.
SPEED = 67000
FIRST_DAY = datetime(2004, 3, 1)
CLOCK_START = datetime(2004, 2, 29, 18, 0, 0)
DAYS = 31
# Records go on into the night of the day after, whose start closes the last
# day.
END = DAYS * 86400 + 30 * 60
SUN_FROM, SUN_TO = 6 * 3600, 16 * 3600
# The MX's own day count changes to the new day at 01:00; until then it
# still reports the day before.
COUNT_RESET = 3600
DIVISOR = 3600000.0  # one record a second on the serial line
STAMP = re.compile(r"^(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d) ")


def round_tenth(x):
    # Half to even, as the program rounds.
    return round(x / 0.1) * 0.1


class Day:
    def __init__(self):
        self.cc_kwh = 0.0
        self.pv_vmax = 0.0
        self.pv_imax = 0
        self.cc_imax = 0
        self.count_tenths = 0  # the MX's own count of the day


class Feed:
    """The records in time order, made as they are due, and what each day
    should hold."""

    def __init__(self, seed, start):
        self.rng = random.Random(seed)
        # By day from FIRST_DAY: -1 is 29 February.
        self.days = {day: Day() for day in range(-1, DAYS + 1)}
        self.next = start

    def _mx(self, t, day, d):
        tod = t % 86400
        rng = self.rng
        if SUN_FROM <= tod < SUN_TO:
            amps, pv_amps = rng.randint(20, 60 + day), rng.randint(0, 30)
            pv_volts, batt = rng.randint(30, 100 + day), rng.randint(120, 150)
        else:
            amps = pv_amps = 0
            pv_volts, batt = 20, 125
        d.cc_kwh += amps * (batt / 10.0) / DIVISOR
        d.pv_vmax = max(d.pv_vmax, pv_volts)
        d.pv_imax = max(d.pv_imax, pv_amps)
        d.cc_imax = max(d.cc_imax, amps)
        if tod >= COUNT_RESET:
            d.count_tenths = int(d.cc_kwh * 10)
            count = d.count_tenths
        else:
            count = self.days[day - 1].count_tenths if day > -1 else 0
        # Field 1, which the program does not read, carries the day.
        return "A,%02d,%02d,%02d,%03d,%03d,00,00,000,01,%03d,000,000,052" % (
            day + 1, amps, pv_amps, pv_volts, count, batt)

    def due(self, until):
        """The records meant for program seconds up to `until` (seconds
        from the first day's midnight), as bytes for the line."""
        out = []
        while self.next <= until and not self.finished():
            day = self.next // 86400
            out.append("\n" + self._mx(self.next, day, self.days[day]) + "\r")
            self.next += self.rng.randint(1, 5)
        return "".join(out).encode("ascii")

    def finished(self):
        return self.next > END


def write_all(fd, data):
    while data:
        data = data[os.write(fd, data):]


def floats(text):
    return [float(v) for v in text.split(",")]


class MonthThroughTheRealBinary(unittest.TestCase):
    def setUp(self):
        self.master, slave = os.openpty()
        tty.setraw(slave)
        self.slave = slave
        ini = serial_ini(os.ttyname(slave),
                         "[Web]\r\nEnabled=0\r\n[Mqtt]\r\nEnabled=0\r\n[Stargate]\r\nEnabled=0\r\n")
        self.run_ = Run(ini, clock=CLOCK_START.strftime("%Y-%m-%d %H:%M:%S") + "@%d" % SPEED)
        self.lines = []
        self.seen = threading.Event()
        self.reader = threading.Thread(target=self._read_output, daemon=True)
        self.reader.start()

    def tearDown(self):
        if self.run_.proc.poll() is None:
            self.run_.proc.kill()
            self.run_.proc.wait()
        self.run_.proc.stdout.close()
        if not self.run_.proc.stderr.closed:
            self.run_.proc.stderr.close()
        os.close(self.master)
        os.close(self.slave)
        self.run_.cleanup()

    def _read_output(self):
        # Read as it comes, so the program never waits on a full pipe; the
        # moment of each line is the test's view of the program's clock.
        for line in self.run_.proc.stdout:
            self.lines.append((time.monotonic(), line))
            if 'with address "A"' in line:
                self.seen.set()

    def _program_seconds(self, line):
        m = STAMP.match(line)
        self.assertIsNotNone(m, line)
        at = datetime(*(int(g) for g in m.groups()))
        return int((at - FIRST_DAY).total_seconds())

    def _sync(self):
        """Sends night records until the program names a device; gives the
        program's second printed with that line and the moment it was read."""
        probe = b"\nA,00,00,00,020,000,00,00,000,01,125,000,000,052\r"
        for _ in range(400):
            write_all(self.master, probe)
            if self.seen.wait(0.05):
                break
        self.assertTrue(self.seen.is_set(), self.lines)
        read_at, line = next((a, l) for a, l in self.lines if "with address" in l)
        return self._program_seconds(line), read_at

    def test_every_day_entry_is_the_sum_of_its_records(self):
        seed = 17
        program_at, real_at = self._sync()
        # The probes carry no energy and night values only: they change no
        # day's totals or maxima.
        self.assertLess(program_at, SUN_FROM, "the program's clock ran past the night of 1 March")
        feed = Feed(seed, program_at + 1)
        most_behind = 0.0
        while not feed.finished():
            now = program_at + (time.monotonic() - real_at) * SPEED
            data = feed.due(int(now))
            if data:
                write_all(self.master, data)
                most_behind = max(most_behind, program_at + (time.monotonic() - real_at) * SPEED
                                  - now)
            time.sleep(0.0005)
        time.sleep(0.5)
        self.run_.assert_alive()
        self.run_.proc.send_signal(signal.SIGTERM)
        rc = self.run_.proc.wait(timeout=60)
        self.reader.join(timeout=10)
        err = self.run_.proc.stderr.read()
        self.run_.proc.stderr.close()
        note = "seed %d; the test's writes were up to %.0f program seconds late" % (
            seed, most_behind)
        self.assertEqual(rc, 0, err)
        self.assertEqual(err, "", note)

        ini = self.run_.file("solvik.ini")
        month_cc = month_pv = 0.0
        for day in range(DAYS):
            d = feed.days[day]
            key = "%02d" % (day + 1)
            with self.subTest(day=key):
                mx = floats(section_value(ini, "MXA-Days", key))
                want_mx = [d.count_tenths / 10.0, round_tenth(d.cc_kwh), d.pv_vmax, d.pv_imax,
                           d.cc_imax]
                for got, want in zip(mx, want_mx, strict=True):
                    self.assertAlmostEqual(got, want, places=9, msg=note)
                # Each day brings energy, so a day counted twice or filed
                # under another shows.
                self.assertGreater(want_mx[1], 1.0)
                month_pv += want_mx[0]
                month_cc += want_mx[1]
        # The running month has counted every day of March once.
        self.assertEqual(section_value(ini, "MXA-thisMonth", "day"), str(DAYS))
        self.assertAlmostEqual(float(section_value(ini, "MXA-thisMonth", "ccKwh")), month_cc,
                               places=6)
        self.assertAlmostEqual(float(section_value(ini, "MXA-thisMonth", "pvKwh")), month_pv,
                               places=6)
        self.assertEqual(section_value(ini, "MXA-thisMonth", "pvImax"),
                         str(max(feed.days[day].pv_imax for day in range(DAYS))))

        # 29 February, March, 1 April.
        names = [(FIRST_DAY + timedelta(days=i)).strftime("%Y%m%d") for i in range(-1, DAYS + 1)]
        self.assertEqual(self.run_.logs(), ["A" + n + ".log" for n in names])
        for i, name in enumerate(names):
            with self.subTest(log=name):
                self.check_day_log(self.run_.file("logs", "A" + name + ".log"), i,
                                   whole=1 <= i <= DAYS)

    def check_day_log(self, text, day, whole):
        """The lines of a day log: the day before's last lines stamped 23:59
        at its head, then the day's own in time order, each meant for that
        day (in the small hours it may be one of the day before that came
        late)."""
        entries = []
        for raw in text.split("\n"):
            m = re.match(r"^\d{4}\.\d{3,} : (\d\d):(\d\d),A,(\d\d),.*\r$", raw)
            if m:
                entries.append((int(m.group(1)) * 60 + int(m.group(2)), int(m.group(3))))
        head = 0
        while head < len(entries) and entries[head][0] == 23 * 60 + 59:
            self.assertEqual(entries[head][1], day - 1)
            head += 1
        own = entries[head:]
        minutes = [m for m, _ in own]
        self.assertEqual(minutes, sorted(minutes))
        for minute, meant in own:
            if minute >= 4 * 60:
                self.assertEqual(meant, day, minute)
            else:
                self.assertIn(meant, (day - 1, day), minute)
        if whole:
            # The sun hours of the day are there.
            self.assertTrue(any(SUN_FROM <= m * 60 < SUN_TO for m in minutes), own[:5])


def section_value(ini, section, key):
    body = ini.split("[" + section + "]\r\n", 1)[1].split("\r\n[", 1)[0]
    for line in body.split("\r\n"):
        if line.startswith(key + "="):
            return line[len(key) + 1:]
    raise AssertionError("no %s in [%s]" % (key, section))


if __name__ == "__main__":
    unittest.main()
