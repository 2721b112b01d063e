"""Every output says what the decoder says: the simulator's FX, 230 V FX, MX,
FLEXmax and FLEXnet DC records go through the real program, on a
pseudo-terminal of the test's own, with a mosquitto on a loopback port and the
web dashboard; for every row of the device kinds' catalogues, the MQTT state,
the JSON API, /metrics and the day log's CSV must carry the value that the
decoder (catalogue_dump, the program's own monitors) gives for the same
records."""

import csv
import io
import json
import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import tty
import unittest
import urllib.request

from e2e_test import SIM, Broker, crlf, simulated_frames

SERVICE = os.environ.get("KESTRANO_SERVICE", "kestrano-service")
DUMP = os.environ.get("KESTRANO_CATALOGUE_DUMP", "catalogue_dump")
DEVICES = ("--fx", "0", "--fx230", "1", "--mx", "A", "--fm", "D", "--dc", "b")
TOKENS = {"0": "0", "1": "1", "A": "A", "D": "D", "b": "dc2"}
# The serial line's records come one a second: watts / 3600000 are kWh.
SERIAL_DIVISOR = "3600000"
# Records a device at 20 a second, with the program's clock ten times as
# fast from 12:08:30: its publishing seconds of 12:09 and 12:10 pass, and the
# day log's flush of 12:10.
RECORDS = 260
CLOCK = "2004-03-19 12:08:30@10"


def simulator_frames(seconds):
    """The simulator's records of `seconds` simulated seconds at noon of a
    day of 2004, whole lines with their checksums."""
    return simulated_frames(seconds, "--start", "12:00:00", "--date", "2004-03-19", *DEVICES,
                            wait=60)


def dump(mode, lines, *args):
    r = subprocess.run([DUMP, mode, *args], input="".join(l + "\n" for l in lines),
                       capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        raise AssertionError("catalogue_dump: " + r.stderr)
    return [json.loads(l) for l in r.stdout.splitlines()]


class Program:
    """kestrano-service on the master side of a pseudo-terminal the test writes."""

    def __init__(self, broker_port):
        self.dir = tempfile.mkdtemp(prefix="kestrano-e2e-cat-")
        os.mkdir(os.path.join(self.dir, "logs"))
        self.master, slave = os.openpty()
        tty.setraw(slave)
        self.slave = slave
        ini = crlf("[General]", "SingleLine=0", "File=0", "Stream=1", "[Logging]", "Enabled=1",
                   "[Mate]", "Device=" + os.ttyname(slave), "[Mqtt]", "Enabled=1",
                   "host=127.0.0.1", "port=%d" % broker_port, "TopicPrefix=kestrano",
                   "DiscoveryPrefix=homeassistant", "[Web]", "Enabled=1", "bind=127.0.0.1",
                   "port=0")
        with open(os.path.join(self.dir, "solvik.ini"), "w", newline="") as f:
            f.write(ini)
        env = dict(os.environ)
        env["XDG_CONFIG_HOME"] = os.path.join(self.dir, "config")
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        env["KESTRANO_TEST_CLOCK"] = CLOCK
        self.proc = subprocess.Popen([SERVICE, "--headless", "--app-dir", self.dir],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     env=env, errors="replace")
        self.lines = []
        self.err = []
        threading.Thread(target=lambda: self.lines.extend(self.proc.stdout), daemon=True).start()
        threading.Thread(target=lambda: self.err.extend(self.proc.stderr), daemon=True).start()

    def wait_for(self, pattern, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for line in list(self.lines):
                m = re.search(pattern, line)
                if m:
                    return m
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        raise AssertionError("no %r in %s %s" % (pattern, self.lines, self.err))

    def feed(self, frames, per_second):
        start = time.monotonic()
        for i, frame in enumerate(frames):
            os.write(self.master, ("\n" + frame + "\r").encode())
            wait = start + (i + 1) / per_second - time.monotonic()
            if wait > 0:
                time.sleep(wait)

    def get(self, path):
        with urllib.request.urlopen(self.base + path, timeout=30) as r:
            return r.read().decode()

    def log_entries(self, address):
        """The day log's entries of the device, "hh:mm,record", as on disk."""
        key = "DC2" if address == "b" else address
        name = os.path.join(self.dir, "logs", key + "20040319.log")
        with open(name, "rb") as f:
            text = f.read().decode("latin-1")
        return [m.group(1) for m in re.finditer(r"^\d+\.\d+ : (\d\d:\d\d,.*?)\r?$", text, re.M)]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        os.close(self.master)
        os.close(self.slave)
        shutil.rmtree(self.dir, ignore_errors=True)


def metric_samples(text):
    samples = {}
    for line in text.splitlines():
        if line.startswith("#") or not line:
            continue
        name, _, value = line.rpartition(" ")
        samples[name] = float(value)
    return samples


def csv_cell(value):
    """A catalogue value as the CSV writes it back, for comparing."""
    if value is None:
        return ""
    if isinstance(value, bool):
        return "1" if value else "0"
    return value


class EveryOutputSaysWhatTheDecoderSays(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        frames = simulator_frames(RECORDS)
        cls.frames = frames
        cls.rows = json.loads(subprocess.run([DUMP, "rows"], capture_output=True, text=True,
                                             check=True, timeout=60).stdout)
        cls.broker = Broker()
        cls.program = Program(cls.broker.port)
        try:
            port = cls.program.wait_for(r"Web dashboard on http://127\.0\.0\.1:(\d+)/").group(1)
            cls.program.base = "http://127.0.0.1:" + port
            # The port opens at the start, before the broker's answer.
            cls.program.wait_for(r"MQTT connected to ")
            cls.program.feed(frames, per_second=20 * len(TOKENS))
            # Every record taken before the answers are read.
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline:
                devices = json.loads(cls.program.get("/api/devices"))["devices"]
                if sum(d["records"] for d in devices) >= len(frames):
                    break
                time.sleep(0.1)
            cls.api = {d["address"]: d for d in json.loads(cls.program.get("/api/devices"))["devices"]}
            cls.metrics_text = cls.program.get("/metrics")
            cls.metrics = metric_samples(cls.metrics_text)
            cls.csv = {}
            cls.logged = {}
            for a in TOKENS:
                cls.csv[a] = list(csv.reader(io.StringIO(
                    cls.program.get("/api/devices/%s/log.csv?date=2004-03-19" % a))))
                cls.logged[a] = cls.program.log_entries(a)
            cls.mqtt = cls.broker.retained()
            cls.ini = os.path.join(cls.program.dir, "solvik.ini")
            cls.dump_dir = tempfile.mkdtemp(prefix="kestrano-e2e-dump-")
            shutil.copy(cls.ini, cls.dump_dir)
        except BaseException:
            cls.program.stop()
            cls.broker.stop()
            raise
        cls.decoded = dump("live", frames, cls.dump_dir, SERIAL_DIVISOR)

    @classmethod
    def tearDownClass(cls):
        cls.program.stop()
        cls.broker.stop()
        shutil.rmtree(cls.dump_dir, ignore_errors=True)

    def kind_rows(self, address):
        kind = self.api[address]["kind"]
        return [r for r in self.rows if r["kind"] == kind]

    def decoded_of(self, address):
        return [d for d in self.decoded if d["address"] == address]

    def test_every_record_reached_the_program(self):
        for a in TOKENS:
            with self.subTest(address=a):
                self.assertIn(a, self.api, sorted(self.api))
                self.assertEqual(self.api[a]["records"], len(self.decoded_of(a)))
                self.assertEqual(self.api[a]["conversionErrors"], 0)
                self.assertNotIn("error", self.decoded_of(a)[-1])

    def test_keys_are_unique_within_a_kind(self):
        for kind in ("fx", "mx", "dc"):
            keys = [r["key"] for r in self.rows if r["kind"] == kind]
            self.assertEqual(len(keys), len(set(keys)), kind)

    def test_the_api_carries_each_rows_value_of_the_last_record(self):
        for a in TOKENS:
            last = self.decoded_of(a)[-1]
            device = self.api[a]
            self.assertEqual(device["model"], last["model"], a)
            got = {}
            for group in ("live", "today", "status"):
                for r in device[group]:
                    self.assertNotIn(r["key"], got, "%s: %s twice" % (a, r["key"]))
                    got[r["key"]] = (group, r)
            for row in self.kind_rows(a):
                with self.subTest(address=a, key=row["key"]):
                    want = last["values"][row["key"]]
                    if want is None:
                        self.assertNotIn(row["key"], got)
                        continue
                    self.assertIn(row["key"], got)
                    group, r = got[row["key"]]
                    self.assertEqual(group, row["group"])
                    self.assertEqual(r["value"], want)
                    self.assertEqual(r["label"], row["label"])
                    if row["type"] == "number":
                        self.assertEqual((r["unit"], r["precision"]), (row["unit"], row["precision"]))

    def test_the_metrics_carry_each_rows_value_of_the_last_record(self):
        for a in TOKENS:
            last = self.decoded_of(a)[-1]
            kind = self.api[a]["kind"]
            labels = 'address="%s",kind="%s"' % (a, kind)
            self.assertEqual(self.metrics.get('kestrano_device_info{%s,model="%s"}' % (labels, last["model"])), 1)
            for row in self.kind_rows(a):
                if row["metric"] is None:
                    continue
                with self.subTest(address=a, key=row["key"]):
                    name = "%s{%s}" % (row["metric"], labels + ("," + row["metricLabel"] if row["metricLabel"] else ""))
                    want = last["metrics"].get(row["key"])
                    if want is None:
                        self.assertNotIn(name, self.metrics)
                    else:
                        self.assertEqual(self.metrics.get(name), want, name)

    def test_the_metric_names_pass_promtools_lint(self):
        lint = subprocess.run([shutil.which("promtool") or "promtool", "check", "metrics"],
                              input=self.metrics_text, capture_output=True, text=True, timeout=30)
        self.assertEqual((lint.returncode, lint.stdout + lint.stderr), (0, ""))

    def test_mqtt_carries_the_values_of_one_of_the_records(self):
        for a, token in TOKENS.items():
            with self.subTest(address=a):
                topic = "kestrano/%s/state" % token
                self.assertIn(topic, self.mqtt, sorted(self.mqtt))
                state = json.loads(self.mqtt[topic])
                keys = [r["key"] for r in self.kind_rows(a)]
                self.assertEqual(sorted(state), sorted(keys))
                # Published in a second of its own: the state after one of
                # the records, every row of it at once.
                matches = [d for d in self.decoded_of(a) if d["values"] == state]
                self.assertTrue(matches, "%s: %s is no record's" % (a, state))
                model = matches[-1]["model"]
                for row in self.kind_rows(a):
                    component = "binary_sensor" if row["type"] == "flag" else "sensor"
                    config = "homeassistant/%s/kestrano_%s_%s/config" % (component, token, row["key"])
                    self.assertIn(config, self.mqtt, config)
                    c = json.loads(self.mqtt[config])
                    self.assertEqual(c["value_template"].split("value_json.")[1].split(" ")[0], row["key"])
                    self.assertEqual(c["name"], row["label"])
                    self.assertEqual(c.get("device_class"), row["deviceClass"], config)
                    self.assertEqual(c.get("state_class"), row["stateClass"], config)
                    if row["type"] == "number":
                        self.assertEqual(c.get("unit_of_measurement"), row["unit"] or None, config)
                    self.assertEqual(c["device"]["model"], model)

    def test_the_csv_carries_each_logged_records_values(self):
        for a in TOKENS:
            with self.subTest(address=a):
                table = self.csv[a]
                columns = [r["csv"] for r in self.kind_rows(a) if r["csv"]]
                self.assertEqual(table[0], ["time", "address"] + columns)
                entries = self.logged[a]
                self.assertGreaterEqual(len(entries), 2, "no flushed log lines")
                self.assertEqual(len(table) - 1, len(entries))
                expected = dump("replay", entries, self.dump_dir)
                keys = [r["key"] for r in self.kind_rows(a) if r["csv"]]
                for line, entry, want in zip(table[1:], entries, expected):
                    self.assertEqual(line[:2], [entry[:5], a])
                    for column, key, cell in zip(columns, keys, line[2:]):
                        value = want["values"][key]
                        if isinstance(value, float):
                            self.assertEqual(float(cell), value, column)
                        else:
                            self.assertEqual(cell, csv_cell(value), column)

    def test_the_kinds_are_told_apart(self):
        # The 230 V FX is marked, the FLEXmax is no MX60.
        last = {a: self.decoded_of(a)[-1] for a in TOKENS}
        self.assertEqual(last["1"]["values"]["is_230v"], True)
        self.assertEqual(last["0"]["values"]["is_230v"], False)
        self.assertEqual(last["D"]["model"], "FLEXmax")
        self.assertEqual(self.api["D"]["model"], "FLEXmax")
        self.assertEqual(self.api["b"]["model"], "FLEXnet DC")


if __name__ == "__main__":
    unittest.main()
