"""End-to-end tests: the real kestrano binary, headless, fed by the MATE
simulator on a pseudo-terminal or by a data file."""

import json
import os
import pwd
import re
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import tty
import unittest

KESTRANO = os.environ.get("KESTRANO_BIN", "kestrano")
SIM = os.environ.get("KESTRANO_SIM", "kestrano-mate-sim")
DESKTOP = os.environ.get("KESTRANO_DESKTOP", "")
SERVICE = os.environ.get("KESTRANO_SERVICE", "kestrano-service")
SOURCE = os.environ.get("KESTRANO_SOURCE_DIR", "../..")


def checksummed(record):
    """The record with the checksum a MATE appends: (code - 48) summed but the commas."""
    return "%s,%03d" % (record, sum(ord(c) - 48 for c in record if c != ","))


def crlf(*lines):
    return "".join(line + "\r\n" for line in lines)


class Run:
    """One kestrano process in its own app folder."""

    def __init__(self, ini, clock=None, data=None, args=("--headless",), exe=None, env=None,
                 parent=None, fifos=()):
        self.dir = tempfile.mkdtemp(prefix="kestrano-e2e-", dir=parent)
        os.mkdir(os.path.join(self.dir, "logs"))
        # The dashboard serves on a fixed port by default; runs that do not
        # test it leave it off, so that parallel runs never meet there.
        if "[web]" not in ini.lower():
            ini += "[Web]\r\nEnabled=0\r\n"
        # FIFOs planted in the folder before the start (paths in it).
        for name in fifos:
            os.mkfifo(os.path.join(self.dir, name))
        if "solvik.ini" not in fifos:
            with open(os.path.join(self.dir, "solvik.ini"), "w", newline="") as f:
                f.write(ini)
        if data is not None:
            with open(os.path.join(self.dir, "data.txt"), "w", newline="") as f:
                f.write(data)
        env = dict(os.environ if env is None else env)
        env["XDG_CONFIG_HOME"] = os.path.join(self.dir, "config")
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        if clock:
            env["KESTRANO_TEST_CLOCK"] = clock
        self.proc = subprocess.Popen(
            [exe or KESTRANO, *args, "--app-dir", self.dir],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, text=True,
            errors="replace")

    def stop(self, after):
        time.sleep(after)
        self.assert_alive()
        self.proc.send_signal(signal.SIGTERM)
        self.out, self.err = self.proc.communicate(timeout=30)
        return self.proc.returncode

    def assert_alive(self):
        if self.proc.poll() is not None:
            out, err = self.proc.communicate()
            raise AssertionError("kestrano ended early: %s %s" % (out, err))

    def file(self, *parts):
        with open(os.path.join(self.dir, *parts), "rb") as f:
            return f.read().decode("latin-1")

    def logs(self):
        return sorted(os.listdir(os.path.join(self.dir, "logs")))

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class Simulator:
    def __init__(self, *args):
        self.proc = subprocess.Popen([SIM, "--pty", *args], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self.path = self.proc.stdout.readline().strip()
        if not self.path.startswith("/dev/"):
            raise AssertionError("simulator gave no pty: %r" % self.path)

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Broker:
    """A mosquitto of the test's own on a free loopback port."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="kestrano-e2e-mqtt-")
        self.port = free_port()
        conf = os.path.join(self.dir, "mosquitto.conf")
        with open(conf, "w") as f:
            # Run as root, the broker would change to a user of its own.
            f.write("user %s\n" % pwd.getpwuid(os.getuid()).pw_name)
            f.write("listener %d 127.0.0.1\nallow_anonymous true\npersistence false\n"
                    "log_dest file %s\n" % (self.port, os.path.join(self.dir, "broker.log")))
        self.proc = subprocess.Popen([shutil.which("mosquitto"), "-c", conf],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and self.proc.poll() is None:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        self.stop()
        raise AssertionError("mosquitto did not listen on port %d" % self.port)

    def retained(self):
        """Every retained message, by topic."""
        sub = subprocess.run(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(self.port), "-t", "#",
                              "-v", "--retained-only", "-W", "2"],
                             capture_output=True, text=True, timeout=30)
        messages = {}
        for line in sub.stdout.splitlines():
            topic, _, payload = line.partition(" ")
            messages[topic] = payload
        return messages

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def simulated_frames(seconds, *args, wait=30):
    """The simulator's records of `seconds` simulated seconds, whole lines
    with their checksums, in the order it sent them."""
    sim = subprocess.Popen([SIM, "--pty", "--speed", "5000", "--seconds", str(seconds),
                            "--hold-open", *args], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, text=True)
    path = sim.stdout.readline().strip()
    fd = os.open(path, os.O_RDONLY | os.O_NOCTTY)
    try:
        tty.setraw(fd)
        # The line stays open at the end: the records are all in once it
        # has been quiet for a while.
        data = b""
        deadline = time.monotonic() + wait
        while time.monotonic() < deadline:
            if select.select([fd], [], [], 0.5)[0]:
                data += os.read(fd, 65536)
            elif data:
                break
    finally:
        os.close(fd)
        sim.terminate()
        sim.wait(timeout=15)
        sim.stdout.close()
    return [frame.strip(b"\n").decode() for frame in data.split(b"\r") if frame.strip(b"\n")]


def simulated_records(seconds, *args):
    """The simulator's records as lists of fields without the checksum: what
    the program may have been sent."""
    return [frame.split(",")[:-1] for frame in simulated_frames(seconds, *args)]


def tens(x):
    return round(x / 10.0) * 10.0


def serial_ini(device, extra=""):
    return crlf("[General]", "SingleLine=0", "File=0", "Stream=1", "[Logging]",
                "Enabled=1", "[Mate]", "Device=" + device) + extra


def replay_lines(text):
    """Runs kestrano for 1.5 s on a simulator that replays `text`; gives the
    run and its exit status."""
    fixture = tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False)
    fixture.write(text)
    fixture.close()
    sim = Simulator("--replay", fixture.name, "--speed", "10")
    run = Run(serial_ini(sim.path))
    try:
        rc = run.stop(after=1.5)
    finally:
        sim.stop()
        os.unlink(fixture.name)
    return run, rc


class SerialMode(unittest.TestCase):
    def test_devices_logs_and_statistics_through_the_serial_line(self):
        # The program's clock starts 25 s before 10:05:15 (2.5 s of real time,
        # room for a slow start on a loaded machine) and runs ten times as
        # fast as real time; twenty records a real second per device give it
        # about two a second of its own.
        sim = Simulator("--fx", "0", "--mx", "A", "--speed", "20", "--start", "10:04:50",
                        "--date", "2004-03-19")
        run = Run(serial_ini(sim.path), clock="2004-03-19 10:04:50@10")
        try:
            rc = run.stop(after=6.5)  # up to about 10:05:55
        finally:
            sim.stop()
        try:
            self.assertEqual(rc, 0, run.err)
            self.assertIn('FX2000 with address "0"', run.out)
            self.assertIn('MX60 with address "A"', run.out)
            self.assertEqual(run.logs(), ["020040319.log", "A20040319.log"])
            for address in "0A":
                log = run.file("logs", address + "20040319.log")
                # Written by the flush that SIGTERM runs: the marker, then the
                # lines added in second 15 of 10:05.
                self.assertRegex(log, r"^\d{4}\.\d{3,} : \*\*\*\* Logging Enabled\r\n\r\n")
                lines = re.findall(r"^\d{4}\.\d{3,} : 10:05,%s,.*\r$" % address, log, re.M)
                self.assertGreaterEqual(len(lines), 1, log)
            ini = run.file("solvik.ini")
            self.assertIn("[MXA-today]\r\nmonth=3\r\nyear=2004\r\nday=19\r\n", ini)
            self.assertIn("[MX0-today]\r\nmonth=3\r\nyear=2004\r\nday=19\r\n", ini)
            self.assertIn("[MXA-Days]\r\ntoday=", ini)
            self.assertEqual(run.err, "")
        finally:
            run.cleanup()

    def test_fx_flexmax_and_flexnet_dc_through_the_serial_line(self):
        # In the afternoon's outage: the FX inverts (shunt A negative) and
        # the FLEXmax's current moves in tenths.
        devices = ("--fx", "0", "--fm", "D", "--dc", "b", "--start", "16:04:50",
                   "--date", "2004-03-19")
        broker = Broker()
        try:
            sim = Simulator(*devices, "--speed", "20")
            # Each device publishes its state in the StarGate second, 30 and
            # its hub port: at 16:05:30 to :32 of the program's clock.
            run = Run(serial_ini(sim.path, crlf("[Mqtt]", "Enabled=1", "host=127.0.0.1",
                                                "port=%d" % broker.port, "TopicPrefix=kestrano",
                                                "DiscoveryPrefix=homeassistant")),
                      clock="2004-03-19 16:04:50@10")
            try:
                rc = run.stop(after=6.5)
            finally:
                sim.stop()
            messages = broker.retained()
        finally:
            broker.stop()
        try:
            self.assertIn("MQTT connected to 127.0.0.1:%d" % broker.port, run.out)
            # At most 130 s of the simulator's day went by; the published
            # values are those of one of its records.
            self.assert_published(messages, simulated_records(240, *devices))
            self.assertEqual(rc, 0, run.err)
            self.assertIn('FLEXnet DC with address "b"', run.out)
            self.assertIn('MX60 with address "D"', run.out)
            self.assertNotIn("?b,", run.out)
            logs = run.logs()
            # The DC's log is named by its hub port: 'b' and an MX 'B' differ
            # only in case.
            for name in ("020040319.log", "D20040319.log", "DC220040319.log"):
                self.assertIn(name, logs)
            self.assertNotIn("b20040319.log", logs)
            dc = run.file("logs", "DC220040319.log")
            self.assertRegex(dc, r"16:05,b,\d{4},\d{4},\d{4},\d\d,\d{5},\d{3},\d{3},")
            fm = run.file("logs", "D20040319.log")
            # The raw FLEXmax record with its four-digit Ah field is kept.
            self.assertRegex(fm, r"16:05,D,00,\d\d,\d\d,\d{3},\d{3},0\d,\d\d,\d{3},\d\d,\d{3},\d{4},00,")
            ini = run.file("solvik.ini")
            self.assertIn("[DC2-today]\r\nmonth=3\r\nyear=2004\r\nday=19\r\ninKwh=", ini)
            self.assertIn("[DC2-Days]\r\ntoday=", ini)
            self.assertIn("[MXD-today]", ini)
            self.assertNotIn("[MXb", ini)
            self.assertEqual(run.err, "")
        finally:
            run.cleanup()

    def assert_published(self, messages, records):
        def state(token):
            self.assertIn("kestrano/%s/state" % token, messages, sorted(messages))
            self.assertEqual(messages["kestrano/%s/availability" % token], "online")
            return json.loads(messages["kestrano/%s/state" % token])

        def one_of(address, state, decode):
            decoded = [decode([int(f) for f in r[1:]]) for r in records if r[0] == address]
            self.assertGreater(len(decoded), 200)
            shown = {key: state[key] for key in decoded[0]}
            self.assertIn(shown, decoded)

        # FX: inverter, charger and buy amps, AC in and out volts; the line's
        # amps and watts shown in tens.
        one_of("0", state("0"), lambda f: {
            "inverter_amps": f[0], "charger_amps": f[1], "line_volts": f[3],
            "inverter_volts": f[4], "line_amps": tens(f[2]), "line_watts": tens(f[3] * f[2])})
        # FLEXmax 80: charger amps with the tenths of field 6, the day's Ah
        # of field 11.
        one_of("D", state("D"), lambda f: {
            "charger_amps": round(f[1] + f[5] / 10, 1), "panel_amps": f[2], "panel_volts": f[3],
            "battery_volts": round(f[9] / 10, 1), "daily_ah": f[10]})
        # FLEXnet DC: shunt currents in tenths, negative by the status flags;
        # the temperature's code is 10 above the degrees.
        def dc(f):
            amps = [(-1 if f[8] & (8 << i) else 1) * f[i] / 10 for i in range(3)]
            return {"battery_volts": round(f[5] / 10, 1), "soc": f[6], "temperature": f[9] - 10,
                    "shunt_a_amps": amps[0], "shunt_b_amps": amps[1], "shunt_c_amps": amps[2],
                    "net_amps": round(sum(amps), 1)}
        one_of("b", state("dc2"), dc)
        # A clean end says so; the devices' last word stays.
        self.assertEqual(messages["kestrano/status"], "offline")

        def config(key):
            topic = "homeassistant/sensor/kestrano_dc2_%s/config" % key
            self.assertIn(topic, messages, sorted(messages))
            c = json.loads(messages[topic])
            self.assertEqual(c["state_topic"], "kestrano/dc2/state")
            self.assertEqual(c["value_template"], "{{ value_json.%s }}" % key)
            self.assertEqual([a["topic"] for a in c["availability"]],
                             ["kestrano/status", "kestrano/dc2/availability"])
            return {k: c.get(k) for k in ("device_class", "unit_of_measurement", "state_class")}

        self.assertEqual(config("soc"), {"device_class": "battery", "unit_of_measurement": "%",
                                         "state_class": "measurement"})
        for key in ("charge_kwh", "discharge_kwh"):
            self.assertEqual(config(key), {"device_class": "energy", "unit_of_measurement": "kWh",
                                           "state_class": "total_increasing"})
        self.assertEqual(config("temperature")["device_class"], "temperature")

    def test_a_web_port_in_use_is_reported_and_monitoring_goes_on(self):
        import socket
        taken = socket.socket()
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        port = taken.getsockname()[1]
        sim = Simulator("--fx", "0", "--mx", "A")
        run = Run(serial_ini(sim.path, crlf("[Web]", "Enabled=1", "bind=127.0.0.1",
                                            "port=%d" % port)))
        try:
            rc = run.stop(after=3)
        finally:
            sim.stop()
            taken.close()
        try:
            self.assertEqual(rc, 0, run.err)
            self.assertIn("Web dashboard not started: cannot listen on 127.0.0.1:%d" % port, run.err)
            self.assertNotIn("Web dashboard on", run.out)
            self.assertIn('MX60 with address "A"', run.out)
        finally:
            run.cleanup()

    def test_real_captures_through_the_simulators_line(self):
        captures = os.path.join(SOURCE, "tests", "data", "mate-captures.txt")
        # A MATE sends each device every second: each capture comes twice, so
        # that its address passes twice in a row and becomes a device.
        twice = tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False)
        with open(captures) as f, twice:
            for line in f:
                twice.write(line if line.startswith("#") else line + line)
        sim = Simulator("--replay", twice.name, "--speed", "40")
        run = Run(serial_ini(sim.path))
        try:
            rc = run.stop(after=3.0)
        finally:
            sim.stop()
            os.unlink(twice.name)
        try:
            self.assertEqual(rc, 0, run.err)
            with open(captures) as f:
                lines = f.readlines()
            for line in lines:
                if line.startswith("#") or "\t" not in line:
                    continue
                record = line.split("\t", 1)[1].strip()
                address = record[0]
                if address.isdigit():
                    self.assertIn('FX2000 with address "%s"' % address, run.out)
                elif "A" <= address <= "K":
                    self.assertIn('MX60 with address "%s"' % address, run.out)
                elif "a" <= address <= "j":
                    self.assertIn('FLEXnet DC with address "%s"' % address, run.out)
            self.assertNotIn("?b,", run.out)
            # The garbled capture fails its checksum: said once (the second
            # copy is held back within the minute), counted, and nothing
            # else; the program goes on to shut down cleanly with every
            # device's statistics saved.
            failed = "Record failed its checksum: 1,00,13,16,132,133,00,03,00        ,008,000,046"
            self.assertEqual(run.out.count(failed), 1, run.out)
            self.assertEqual(run.err, "")
            ini = run.file("solvik.ini")
            for address in "123DEFGH":
                self.assertIn("[MX%s-today]" % address, ini)
            # FLEXnet DC 'b' and 'c' (ports 2 and 3) under names of their own.
            for section in ("[DC2-today]", "[DC3-today]"):
                self.assertIn(section, ini)
            self.assertNotIn("[MXb-today]", ini)
        finally:
            run.cleanup()

    def test_line_without_device_address_goes_to_the_status_line(self):
        run, rc = replay_lines("test\tX,hello there\ntest\t.\n")
        try:
            self.assertEqual(rc, 0, run.err)
            self.assertRegex(run.out, r"\d\d:\d\d:\d\d \?X,hello there\?\n")
            self.assertNotIn("?.?", run.out)
        finally:
            run.cleanup()


class Unattended(unittest.TestCase):
    """What a service meets: a hang-up, a logger gone, an adapter that comes
    late, control characters on the line."""

    def _assert_flushed_and_saved(self, run):
        log = run.file("logs", "A20040319.log")
        self.assertRegex(log, r"^\d{4}\.\d{3,} : \*\*\*\* Logging Enabled\r\n")
        self.assertIn("[MXA-today]\r\nmonth=3\r\nyear=2004\r\nday=19\r\n",
                      run.file("solvik.ini"))

    def test_sigterm_with_and_without_a_closed_stdout_ends_it_cleanly(self):
        for close_stdout in (False, True):
            with self.subTest(close_stdout=close_stdout):
                sim = Simulator("--fx", "0", "--mx", "A", "--speed", "20", "--start",
                                "10:04:50", "--date", "2004-03-19")
                run = Run(serial_ini(sim.path), clock="2004-03-19 10:04:50@10")
                try:
                    time.sleep(1.0)
                    if close_stdout:
                        run.proc.stdout.close()  # the logger went away
                    time.sleep(5.5)
                    run.assert_alive()
                    run.proc.send_signal(signal.SIGTERM)
                    rc = run.proc.wait(timeout=30)
                    err = run.proc.stderr.read()
                finally:
                    sim.stop()
                    for stream in (run.proc.stdout, run.proc.stderr):
                        stream.close()
                try:
                    self.assertEqual(rc, 0, err)
                    self._assert_flushed_and_saved(run)
                    self.assertEqual(err, "")
                finally:
                    run.cleanup()

    def test_owner_edits_survive_and_sighup_applies_them_without_losing_the_day(self):
        sim = Simulator("--fx", "0", "--mx", "A", "--speed", "20", "--start",
                        "10:04:50", "--date", "2004-03-19")
        run = Run(serial_ini(sim.path), clock="2004-03-19 10:04:50@10")
        ini = os.path.join(run.dir, "solvik.ini")

        def edit(old, new):
            with open(ini, "rb") as f:
                text = f.read().decode("latin-1")
            self.assertIn(old, text)
            with open(ini, "wb") as f:
                f.write(text.replace(old, new).encode("latin-1"))

        try:
            time.sleep(6.5)  # past 10:05:45, the MX's first statistics save
            run.assert_alive()
            edit("Enabled=1\r\n", "Enabled=1\r\nInterval=30\r\n")
            edit("[Mate]\r\n", "[Stargate]\r\nhost=10.0.0.9\r\n[Mate]\r\n")
            run.proc.send_signal(signal.SIGHUP)
            time.sleep(1.5)
            run.assert_alive()
            # Edited with no reload: the service's shutdown keeps it too.
            edit("host=10.0.0.9\r\n", "host=10.0.0.9\r\nport=2323\r\n")
            rc = run.stop(after=1.0)
        finally:
            sim.stop()
        try:
            self.assertEqual(rc, 0, run.err)
            self.assertEqual(run.err, "")
            self.assertIn("Settings read again from " + ini, run.out)
            after = run.out[run.out.index("Settings read again"):]
            self.assertNotIn("with address", after)  # the same devices, not new ones
            saved = run.file("solvik.ini")
            for kept in ("Interval=30\r\n", "host=10.0.0.9\r\n", "port=2323\r\n",
                         "Stream=1\r\n", "Device=" + sim.path + "\r\n"):
                self.assertIn(kept, saved)
            self._assert_flushed_and_saved(run)
        finally:
            run.cleanup()

    def test_a_fifo_in_place_of_a_file_blocks_nothing(self):
        # Nobody writes or reads the FIFOs: an open that waited for the other
        # end would hold the program for good, SIGTERM included.
        for fifo in ("logs/A20040319.log", "solvik.ini"):
            with self.subTest(fifo=fifo):
                sim = Simulator("--fx", "0", "--mx", "A", "--speed", "20", "--start",
                                "10:04:50", "--date", "2004-03-19")
                run = Run(serial_ini(sim.path), clock="2004-03-19 10:04:50@10", fifos=(fifo,))
                try:
                    time.sleep(6.5)
                    run.assert_alive()
                    run.proc.send_signal(signal.SIGTERM)
                    try:
                        run.out, run.err = run.proc.communicate(timeout=15)
                    except subprocess.TimeoutExpired:
                        run.proc.kill()
                        run.proc.communicate()
                        self.fail("SIGTERM did not end it")
                finally:
                    sim.stop()
                try:
                    self.assertEqual(run.proc.returncode, 0, run.err)
                    path = os.path.join(run.dir, fifo)
                    if fifo == "solvik.ini":
                        self.assertIn("Cannot read the settings file %s (not a regular file)"
                                      % path, run.err)
                    else:
                        self.assertIn("Not a regular file: %s" % path, run.err)
                        self.assertIn("Cannot open file %s" % path, run.err)
                        # The device beside it logs and counts.
                        self.assertIn("10:05,0,", run.file("logs", "020040319.log"))
                        self.assertIn("[MXA-today]\r\nmonth=3\r\nyear=2004\r\nday=19\r\n",
                                      run.file("solvik.ini"))
                finally:
                    run.cleanup()

    def test_a_device_that_appears_after_start_is_read(self):
        sim = Simulator("--mx", "A", "--speed", "20", "--start", "10:04:50",
                        "--date", "2004-03-19")
        link = os.path.join(tempfile.mkdtemp(prefix="kestrano-e2e-dev-"), "ttyMATE")
        run = Run(serial_ini(link), clock="2004-03-19 10:04:50@10")
        try:
            time.sleep(3.0)
            run.assert_alive()
            os.symlink(sim.path, link)
            rc = run.stop(after=7.0)  # the next try, 5 s after start, opens it
        finally:
            sim.stop()
            shutil.rmtree(os.path.dirname(link), ignore_errors=True)
        try:
            self.assertEqual(rc, 0, run.err)
            self.assertIn("kestrano: error: MATE port %s: " % link, run.err)
            self.assertIn("; retrying every 5 s", run.err)
            self.assertIn("MATE port %s opened" % link, run.out)
            self.assertIn('MX60 with address "A"', run.out)
            self._assert_flushed_and_saved(run)
        finally:
            run.cleanup()

    def test_control_characters_from_the_line_are_escaped(self):
        run, rc = replay_lines("test\tX,\x1b[2J\x1b]0;owned\x07" + "x" * 5000 + "\ntest\t.\n")
        try:
            self.assertEqual(rc, 0, run.err)
            self.assertIn("?X,\\x1B[2J\\x1B]0;owned\\x07xxx", run.out)
            for ch in "\x1b\x07\r":
                self.assertNotIn(ch, run.out + run.err)
            for line in run.out.splitlines():
                self.assertLess(len(line), 400, line[:80])
        finally:
            run.cleanup()


class DataFileMode(unittest.TestCase):
    def test_small_data_file(self):
        data = crlf("0000.001 : **** Logging Enabled", "",
                    "0001.000 : 14:07," + checksummed("A,00,61,21,44,161,00,00,000,01,134,000,000"),
                    "0002.000 : 14:08," + checksummed("0,00,00,01,120,120,00,03,000,02,548,024,000"),
                    "0003.000 : 14:09," + checksummed("A,00,40,21,44,165,00,00,000,01,134,000,000"))
        ini = crlf("[General]", "File=1", "[File]", "Interval=1")
        run = Run(ini, data=data)
        try:
            self.assertEqual(run.stop(after=4.5), 0, run.err)
            self.assertIn('MX60 with address "A"', run.out)
            self.assertIn('FX2000 with address "0"', run.out)
            ini = run.file("solvik.ini")
            # Closing the windows saved the statistics of the last record.
            self.assertRegex(ini, r"\[MXA-today\]\r\n(.*\r\n)*pvKwh=16.5\r\n")
            self.assertIn("ccImax=61\r\n", ini)
            self.assertEqual(run.err, "")
        finally:
            run.cleanup()

    def test_missing_data_file_is_reported(self):
        run = Run(crlf("[General]", "File=1"))
        try:
            self.assertEqual(run.stop(after=1.0), 0)
            self.assertIn("kestrano: error: File not found", run.err)
        finally:
            run.cleanup()

    def test_bundled_sample_day(self):
        sample = os.path.join(SOURCE, "sample", "data.txt")
        with open(sample, newline="") as f:
            data = f.read()
        self.assertEqual(len(data.splitlines()), 2880)
        run = Run(crlf("[General]", "File=1", "[File]", "Interval=0"), data=data)
        try:
            self.assertEqual(run.stop(after=1.0), 0, run.err)
            self.assertEqual(run.err, "")  # interval 0: no ticks, no records
            self.assertNotIn("with address", run.out)
        finally:
            run.cleanup()


def wait_for_lock(run):
    """Until the running program has taken its folder's lock."""
    lock = os.path.join(run.dir, ".kestrano.lock")
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        run.assert_alive()
        if os.path.exists(lock):
            with open(lock) as f:
                if f.read().strip() == str(run.proc.pid):
                    return
        time.sleep(0.05)
    raise AssertionError("kestrano took no lock on its folder")


class OneFolderOneProgram(unittest.TestCase):
    def test_a_second_program_on_the_folder_is_refused_until_the_first_ends(self):
        first = Run(crlf("[General]", "File=1", "[File]", "Interval=0"), data="")
        try:
            wait_for_lock(first)
            second = subprocess.run([KESTRANO, "--headless", "--app-dir", first.dir],
                                    capture_output=True, text=True, timeout=60)
            self.assertEqual(second.returncode, 2, second.stderr)
            self.assertIn("kestrano: another Kestrano (process %d) is already running in '%s'"
                          % (first.proc.pid, first.dir), second.stderr)
            # A crash leaves no stale lock behind.
            first.proc.kill()
            first.proc.communicate(timeout=30)
            third = subprocess.Popen([KESTRANO, "--headless", "--app-dir", first.dir],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            first.proc = third
            wait_for_lock(first)
            self.assertEqual(first.stop(after=0.5), 0, first.err)
            self.assertNotIn("already running", first.err)
        finally:
            if first.proc.poll() is None:
                first.proc.kill()
                first.proc.communicate(timeout=30)
            first.cleanup()

    @unittest.skipUnless(os.geteuid() == 0, "runs the program as another user")
    def test_a_folder_that_refuses_new_files_is_locked_through_its_settings_file(self):
        # The folder is root's; its solvik.ini may be written by anyone, so
        # the program runs there (saving in place) and must still be alone.
        run = Run(crlf("[General]", "File=1", "[File]", "Interval=0"), data="")
        run.proc.kill()
        run.proc.communicate(timeout=30)
        ini = os.path.join(run.dir, "solvik.ini")
        os.chmod(ini, 0o666)
        os.chmod(os.path.join(run.dir, "logs"), 0o777)
        os.chmod(run.dir, 0o755)
        inode = os.stat(ini).st_ino

        def nobody():
            os.setgid(65534)
            os.setuid(65534)

        env = dict(os.environ, HOME="/nonexistent", XDG_CONFIG_HOME=os.path.join(run.dir, "logs"))
        command = [programs_for_another_user(self), "--headless", "--app-dir", run.dir]
        first = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 text=True, env=env, preexec_fn=nobody)
        try:
            deadline = time.monotonic() + 60
            while "Kestrano " not in (first.stdout.readline() or "") and \
                    time.monotonic() < deadline:
                self.assertIsNone(first.poll(), first.stderr.read())
            second = subprocess.run(command, capture_output=True, text=True, timeout=60,
                                    env=env, preexec_fn=nobody)
            self.assertEqual(second.returncode, 2, second.stderr)
            self.assertIn("kestrano: another Kestrano (process %d) is already running in '%s'"
                          % (first.pid, run.dir), second.stderr)
            first.send_signal(signal.SIGTERM)
            _, err = first.communicate(timeout=30)
            self.assertEqual(first.returncode, 0, err)
            self.assertNotIn("cannot open", err)
            self.assertFalse(os.path.exists(os.path.join(run.dir, ".kestrano.lock")))
            self.assertEqual(os.stat(ini).st_ino, inode)  # written in place
            self.assertIn("[frmMain]", run.file("solvik.ini"))
        finally:
            if first.poll() is None:
                first.kill()
                first.communicate(timeout=30)
            run.cleanup()


def programs_for_another_user(test):
    """The front, with the service beside it, where another account may run
    them: the build folder may lie in a folder only its owner enters (a clone
    in mktemp's folder, or in /root), so both are copied to a folder of their
    own for the test."""
    folder = tempfile.mkdtemp(prefix="kestrano-bin-")
    test.addCleanup(shutil.rmtree, folder, True)
    os.chmod(folder, 0o755)
    front = shutil.which(KESTRANO)
    service = shutil.which(SERVICE) or os.path.join(os.path.dirname(front), "kestrano-service")
    shutil.copy2(front, os.path.join(folder, "kestrano"))
    shutil.copy2(service, os.path.join(folder, "kestrano-service"))
    return os.path.join(folder, "kestrano")


def config(folder, *args, env=None):
    return subprocess.run([KESTRANO, "config", *args, "--app-dir", folder], capture_output=True,
                          text=True, timeout=60, env=env)


class ConfigCommand(unittest.TestCase):
    """kestrano config: the settings of a headless box without an editor."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kestrano-e2e-config-")
        self.env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(self.dir, "config"))
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.ini = os.path.join(self.dir, "solvik.ini")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def read(self):
        with open(self.ini, "rb") as f:
            return f.read().decode("latin-1")

    def test_values_are_checked_before_anything_is_written(self):
        for key, value, said in (
                ("Mate/Port", "0", "Mate/Port is a whole number (1 to 256), not '0'"),
                ("Mate/Device", "/dev/no-such-tty", "/dev/no-such-tty: No such file"),
                ("Mate/Device", self.dir, "is no serial device"),
                ("Web/port", "70000", "Web/port is a whole number (1 to 65535)"),
                ("Web/bind", "my-box", "Web/bind is an IPv4 or IPv6 address"),
                ("Web/bind", "127.0.0.1, lan", "Web/bind is an IPv4 or IPv6 address"),
                ("Web/token", "short", "Web/token is empty (no login) or 16 characters"),
                ("General/Stream", "maybe", "General/Stream is 1 or 0"),
                ("Charts/smoothing", "2", "Charts/smoothing is a number (0 to 1)"),
                ("Mqtt/TopicPrefix", "solar/#", "without '#', '+'"),
                ("Mate/FxModeTable", "2.0", "3.30 or classic"),
                ("Mate/Baud", "9600", "there is no setting 'Mate/Baud'")):
            with self.subTest(key=key, value=value):
                r = config(self.dir, "set", key, value, env=self.env)
                self.assertEqual(r.returncode, 2, r.stdout)
                self.assertIn(said, r.stderr)
                self.assertFalse(os.path.exists(self.ini))

    def test_set_get_and_list_in_a_fresh_folder(self):
        r = config(self.dir, "set", "general/STREAM", "on", env=self.env)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("A new %s with logging on" % self.ini, r.stdout)
        self.assertIn("No Kestrano runs in", r.stdout)
        self.assertEqual(self.read(), "[Logging]\r\nEnabled=1\r\n[General]\r\nStream=1\r\n")
        for key, value in (("Mate/Device", "/dev/null"), ("Web/bind", "127.0.0.1, ::1"),
                           ("Mate/FxModeTable", "Classic"), ("Charts/clipping", "0.10")):
            self.assertEqual(config(self.dir, "set", key, value, env=self.env).returncode, 0)
        self.assertEqual(config(self.dir, "get", "Mate/Device").stdout, "/dev/null\n")
        self.assertEqual(config(self.dir, "get", "Mate/FxModeTable").stdout, "classic\n")
        self.assertEqual(config(self.dir, "get", "Charts/clipping").stdout, "0.1\n")
        listed = config(self.dir, "list").stdout.splitlines()
        self.assertIn("General/Stream=1", listed)
        self.assertIn("General/File=1", listed)  # the default, never written
        self.assertIn("Web/bind=127.0.0.1, ::1", listed)
        self.assertIn("Web/AllowedHosts=", listed)
        self.assertIn("Stargate/password=(the default)", listed)
        # Every general key, in the file's order.
        self.assertEqual(listed[0], "General/SingleLine=0")
        self.assertEqual(listed[-1], "Web/AllowedHosts=")
        self.assertIn("Mate/VerifyChecksum=1", listed)

        r = config(self.dir, "set", "Mqtt/password", "br0ker-pass", env=self.env)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn("br0ker-pass", self.read())
        self.assertIn("password=sealed:", self.read())
        self.assertEqual(config(self.dir, "get", "Mqtt/password").stdout, "(sealed)\n")

    def test_a_running_service_is_asked_to_read_the_value(self):
        run = Run(crlf("[General]", "File=1", "[File]", "Interval=0"), data="")
        try:
            wait_for_lock(run)
            r = config(run.dir, "set", "Stargate/host", "10.1.1.1", env=self.env)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("Asked the service (process %d) to read its settings again."
                          % run.proc.pid, r.stdout)
            time.sleep(1.0)
            self.assertEqual(run.stop(after=0.5), 0, run.err)
            self.assertIn("Settings read again from", run.out)
            self.assertIn("host=10.1.1.1\r\n", run.file("solvik.ini"))
        finally:
            if run.proc.poll() is None:
                run.proc.kill()
                run.proc.communicate(timeout=30)
            run.cleanup()

    @unittest.skipUnless(os.geteuid() == 0, "gives files to another user")
    def test_root_keeps_the_service_accounts_owner_and_mode(self):
        with open(self.ini, "wb") as f:
            f.write(b"[General]\r\nStream=0\r\n")
        os.chown(self.dir, 65534, 65534)
        os.chown(self.ini, 65534, 65534)
        os.chmod(self.ini, 0o600)
        r = config(self.dir, "set", "Stargate/password", "g4te", env=self.env)
        self.assertEqual(r.returncode, 0, r.stderr)
        for path in (self.ini, os.path.join(self.dir, "secret.key")):
            st = os.stat(path)
            self.assertEqual((st.st_uid, st.st_gid, st.st_mode & 0o777), (65534, 65534, 0o600),
                             path)
        self.assertNotIn("g4te", self.read())
        self.assertFalse(os.path.exists(os.path.join(self.dir, "config")))  # not root's key
        # The service, as that account with the folder as its state folder,
        # opens it.
        for key, value in (("General/SingleLine", "1"), ("Web/Enabled", "0")):
            self.assertEqual(config(self.dir, "set", key, value, env=self.env).returncode, 0)

        def nobody():
            os.setgid(65534)
            os.setuid(65534)

        service = subprocess.Popen(
            [programs_for_another_user(self), "--headless", "--app-dir", self.dir],
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True, preexec_fn=nobody,
            env=dict(self.env, STATE_DIRECTORY=self.dir, HOME="/nonexistent"))
        time.sleep(2.0)
        service.send_signal(signal.SIGTERM)
        out, err = service.communicate(timeout=30)
        self.assertEqual(service.returncode, 0, err)
        self.assertNotIn("cannot be opened", err)
        self.assertIn("Kestrano ", out)


# The window system's libraries, which the service and the command-line tools
# must not load (a headless box may not even have them installed).
DESKTOP_LIBRARIES = ("libQt6Widgets", "libQt6Gui", "libQt6OpenGL", "libqcustomplot",
                     "libQCustomPlot", "libGL.", "libEGL", "libOpenGL", "libX11", "libxcb")


def desktop_libraries(text):
    return sorted({lib for lib in DESKTOP_LIBRARIES for line in text.splitlines()
                   if "/" + lib in line or line.strip().startswith(lib)})


def mapped_libraries(pid):
    with open("/proc/%d/maps" % pid) as f:
        return f.read()


def without_display():
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        env.pop(name, None)
    return env


def offscreen_display():
    env = without_display()
    env["QT_QPA_PLATFORM"] = "offscreen"
    return env


QUIET_INI = crlf("[General]", "File=1", "[File]", "Interval=0")


class CoreAndDesktop(unittest.TestCase):
    """kestrano links no window system; with a display it becomes the desktop
    program. The folder's lock comes before the SIGTERM handler, so each run
    is given a second before it is stopped."""

    def test_the_core_links_no_window_system(self):
        ldd = subprocess.run(["ldd", SERVICE], capture_output=True, text=True, check=True)
        self.assertIn("libQt6Core", ldd.stdout)
        self.assertEqual(desktop_libraries(ldd.stdout), [])

    def test_the_front_links_only_the_run_time(self):
        # --version, --help and the history commands load none of the
        # service's libraries; libsecret is opened only when a secret is asked.
        # (Qt Core itself needs glib's event loop, not gio.)
        ldd = subprocess.run(["ldd", SERVICE], capture_output=True, text=True, check=True).stdout
        self.assertEqual([lib for lib in ("libsecret", "libgio") if lib in ldd], [])
        ldd = subprocess.run(["ldd", KESTRANO], capture_output=True, text=True, check=True).stdout
        self.assertEqual([lib for lib in ("libQt6", "libicu", "libglib", "libsecret", "libcrypto",
                                          "libmosquitto") if lib in ldd], [])

    def test_the_service_maps_no_window_system(self):
        run = Run(QUIET_INI, data="")
        try:
            wait_for_lock(run)
            maps = mapped_libraries(run.proc.pid)
            self.assertIn("libQt6Core", maps)
            self.assertEqual(desktop_libraries(maps), [])
            # No session bus, so no Secret Service to ask.
            self.assertNotIn("libsecret", maps)
            self.assertEqual(run.stop(after=1.0), 0, run.err)
        finally:
            run.cleanup()

    def test_without_a_display_it_says_so_and_runs_headless(self):
        run = Run(QUIET_INI, data="", args=(), env=without_display())
        try:
            wait_for_lock(run)
            # The same process, now running the service's executable.
            self.assertEqual(os.path.realpath("/proc/%d/exe" % run.proc.pid),
                             os.path.realpath(SERVICE))
            self.assertEqual(run.stop(after=1.0), 0, run.err)
            self.assertIn("kestrano: no display found; running headless\n", run.err)
            self.assertRegex(run.out, r"Kestrano \S+ in %s" % re.escape(run.dir))
        finally:
            run.cleanup()

    @unittest.skipUnless(DESKTOP, "no desktop program built")
    def test_with_a_display_it_becomes_the_desktop_program(self):
        run = Run(QUIET_INI, data="", args=(), env=offscreen_display())
        try:
            wait_for_lock(run)
            # The same process, now running the desktop's executable.
            self.assertEqual(os.path.realpath("/proc/%d/exe" % run.proc.pid),
                             os.path.realpath(DESKTOP))
            self.assertIn("libQt6Widgets", mapped_libraries(run.proc.pid))
            self.assertEqual(run.stop(after=1.0), 0, run.err)
            self.assertNotIn("running headless", run.err)
            # Its shutdown saved the window positions and settings.
            self.assertIn("[frmMain]\r\n", run.file("solvik.ini"))
        finally:
            run.cleanup()


class InstalledLayout(unittest.TestCase):
    """The program as the package lays it out: bin/kestrano beside
    share/kestrano/sample/data.txt, and the desktop program in
    libexec/kestrano/."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="kestrano-inst-")
        usr = os.path.join(self.root, "usr")
        os.makedirs(os.path.join(usr, "bin"))
        os.makedirs(os.path.join(usr, "share", "kestrano", "sample"))
        self.exe = os.path.join(usr, "bin", "kestrano")
        shutil.copy2(KESTRANO, self.exe)
        self.sample = os.path.join(usr, "share", "kestrano", "sample", "data.txt")
        shutil.copy(os.path.join(SOURCE, "sample", "data.txt"), self.sample)
        self.desktop = os.path.join(usr, "libexec", "kestrano", "kestrano-desktop")
        self.service = os.path.join(usr, "libexec", "kestrano", "kestrano-service")
        os.makedirs(os.path.dirname(self.service))
        shutil.copy2(SERVICE, self.service)
        self.app = os.path.join(self.root, "app")
        os.makedirs(os.path.join(self.app, "logs"))

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def start(self, args, env):
        env["XDG_CONFIG_HOME"] = os.path.join(self.root, "config")
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        return subprocess.Popen([self.exe, *args, "--app-dir", self.app], env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def stop(self, proc, after):
        time.sleep(after)
        self.assertIsNone(proc.poll(), "kestrano ended early")
        proc.send_signal(signal.SIGTERM)
        out, err = proc.communicate(timeout=30)
        self.assertEqual(proc.returncode, 0, err)
        return out, err

    def assert_seeded(self, out, err):
        self.assertNotIn("File not found", err)
        self.assertIn("no data.txt here, so the sample day from %s plays as test data"
                      % self.sample, out)
        self.assertIn("kestrano config set General/Stream 1", out)
        self.assertIn("a new %s with logging on" % os.path.join(self.app, "solvik.ini"), out)
        with open(os.path.join(self.app, "solvik.ini"), "rb") as f:
            self.assertIn(b"[Logging]\r\nEnabled=1\r\n", f.read())
        with open(os.path.join(self.app, "data.txt"), "rb") as f:
            seeded = f.read()
        with open(self.sample, "rb") as f:
            self.assertEqual(seeded, f.read())

    def test_a_fresh_folder_plays_the_installed_sample_day(self):
        out, err = self.stop(self.start(["--headless"], dict(os.environ)), after=3.0)
        self.assert_seeded(out, err)
        # The sample's first record, of the FX at "0", came up from it.
        self.assertIn('FX2000 with address "0"', out)

    def test_without_the_desktop_program_it_says_so_and_runs_headless(self):
        out, err = self.stop(self.start([], offscreen_display()), after=3.0)
        self.assertIn("kestrano: the desktop program is not installed (no %s/kestrano-desktop"
                      " or %s/../libexec/kestrano/kestrano-desktop); running headless\n"
                      % (os.path.dirname(self.exe), os.path.dirname(self.exe)), err)
        self.assertIn('FX2000 with address "0"', out)

    def test_without_the_service_program_it_says_so(self):
        os.remove(self.service)
        proc = self.start(["--headless"], dict(os.environ))
        out, err = proc.communicate(timeout=30)
        self.assertEqual(proc.returncode, 2)
        self.assertIn("kestrano: the service program is not installed (no %s/kestrano-service"
                      " or %s/../libexec/kestrano/kestrano-service)\n"
                      % (os.path.dirname(self.exe), os.path.dirname(self.exe)), err)
        # --version needs no other program.
        version = subprocess.run([self.exe, "--version"], capture_output=True, text=True)
        self.assertEqual(version.returncode, 0)
        self.assertIn("Kestrano", version.stdout)

    @unittest.skipUnless(DESKTOP, "no desktop program built")
    def test_the_desktop_from_libexec_finds_the_folders_of_bin(self):
        shutil.copy2(DESKTOP, self.desktop)
        proc = self.start([], offscreen_display())
        deadline = time.monotonic() + 60
        while (os.path.realpath("/proc/%d/exe" % proc.pid) != self.desktop
               and time.monotonic() < deadline and proc.poll() is None):
            time.sleep(0.05)
        self.assertEqual(os.path.realpath("/proc/%d/exe" % proc.pid), self.desktop)
        out, err = self.stop(proc, after=3.0)
        # The sample day and the data folder came from bin's folder, not from
        # libexec's.
        self.assert_seeded(out, err)


class CommandLine(unittest.TestCase):
    """The history tools from the command line of a headless box."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kestrano-cli-")
        os.mkdir(os.path.join(self.dir, "logs"))
        lines = ["0000.000 : **** Logging Enabled", ""]
        for minute in range(0, 24 * 60, 10):
            hh, mm = divmod(minute, 60)
            lines.append("0001.000 : %02d:%02d,A,00,20,10,40,050,00,00,000,02,134,000,000,052"
                         % (hh, mm))
        with open(os.path.join(self.dir, "logs", "A20040305.log"), "w", newline="") as f:
            f.write(crlf(*lines))

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def kestrano(self, *args):
        return subprocess.run([KESTRANO, *args, "--app-dir", self.dir], capture_output=True,
                              text=True, timeout=60)

    def test_recover_then_last30_average_and_replay(self):
        r = self.kestrano("recover", "A")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("Processing A20040305.log", r.stdout)
        self.assertIn("Done!!!", r.stdout)
        with open(os.path.join(self.dir, "solvik.ini"), newline="") as f:
            self.assertIn("[MXA-Days]\r\n", f.read())

        r = self.kestrano("last30", "A")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertRegex(r.stdout, r"\n05 +5 +")  # the 5th, pvKwh 5 (field 050)

        r = self.kestrano("average", "A", "2004-03")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(os.path.exists(os.path.join(self.dir, "logs", "A200403.log")))

        r = self.kestrano("replay", "A", "2004-03-05", "--csv")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertGreaterEqual(len(r.stdout.splitlines()), 144 * 5)

    def test_copy_with_factor_and_move(self):
        r = self.kestrano("copy", "A", "B", "--factor", "2", "--move")
        self.assertEqual(r.returncode, 0, r.stderr)
        logs = os.listdir(os.path.join(self.dir, "logs"))
        self.assertEqual(logs, ["B20040305.log"])
        with open(os.path.join(self.dir, "logs", "B20040305.log"), newline="") as f:
            first = f.read().splitlines()[0]
        # Charger amps divided by the factor, battery volts multiplied.
        self.assertIn(" : 00:00,B,00,10,10,40,050,00,00,000,02,268,000,000,052", first)

    def test_errors_go_to_standard_error(self):
        r = self.kestrano("replay", "A", "2004-03-06")
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("No Log exists for 3/6/2004.", r.stderr)
        r = self.kestrano("recover")
        self.assertNotEqual(r.returncode, 0)


if __name__ == "__main__":
    unittest.main()
