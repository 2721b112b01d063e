"""Radian-class inverters through the real program: the simulator serves the
register map of a real MATE3S with two of them on loopback, the program makes
them devices of their own, logs them, keeps their statistics and publishes
them to the API and to MQTT."""

import json
import os
import re
import signal
import subprocess
import time
import unittest
import urllib.request

import shutil
import tempfile

from e2e_test import KESTRANO, SIM, SOURCE, Broker, Run, checksummed, crlf, free_port

MAP = os.path.join(SOURCE, "tests", "data", "mate3", "mate3s-radian-flexmax-fndc.json")

# The first unit's record: an FXR by its model, 3 A out at 236 V, the grid
# at 214 V not in use, 50.8 V, AUX on, 2.0 kWh bought and 0.8 kWh put out.
FIRST = ("M,3,0030,0000,0000,0000,214,000,236,0000,0000,0000,0000,000,000,000,02,000,000,01,1,"
         "508,001,0020,0000,0008,0000")


class RealMate3sWithRadians(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = subprocess.Popen([SIM, "--modbus", "0", "--map", MAP], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        line = cls.sim.stdout.readline().strip()
        m = re.match(r"listening on 127\.0\.0\.1:(\d+)$", line)
        if not m:
            cls.sim.kill()
            raise AssertionError("simulator did not listen: %r" % line)
        cls.broker = Broker()
        web = free_port()
        ini = crlf("[General]", "SingleLine=1", "File=0", "Stream=0", "[Logging]", "Enabled=1",
                   "[Mate3]", "Enabled=1", "host=127.0.0.1", "port=%s" % m.group(1), "unit=1",
                   "[Web]", "Enabled=1", "bind=127.0.0.1", "port=%d" % web,
                   "[Mqtt]", "Enabled=1", "host=127.0.0.1", "port=%d" % cls.broker.port,
                   "TopicPrefix=kestrano", "DiscoveryPrefix=homeassistant")
        # Ports 1 and 2 log at 10:05:16 and :17 and publish at :31 and :32.
        cls.program = Run(ini, clock="2004-03-19 10:05:12")
        try:
            time.sleep(22)
            cls.program.assert_alive()
            with urllib.request.urlopen("http://127.0.0.1:%d/api/devices" % web, timeout=30) as r:
                cls.devices = {d["address"]: d for d in json.load(r)["devices"]}
            with urllib.request.urlopen("http://127.0.0.1:%d/metrics" % web, timeout=30) as r:
                cls.metrics = r.read().decode()
            cls.messages = cls.broker.retained()
            cls.rc = cls.program.stop(after=0)
        finally:
            cls.sim.send_signal(signal.SIGTERM)
            cls.sim.communicate(timeout=15)
            cls.broker.stop()

    @classmethod
    def tearDownClass(cls):
        cls.program.cleanup()

    @staticmethod
    def rows(device, group):
        return {row["key"]: row["value"] for row in device[group]}

    def test_the_radians_are_devices_of_their_own(self):
        self.assertEqual(self.rc, 0, self.program.err)
        self.assertEqual(sorted(self.devices), ["D", "E", "M", "N", "e"])
        self.assertIn('Radian with address "M"', self.program.out)
        first = self.devices["M"]
        self.assertEqual(first["kind"], "gs")
        self.assertEqual(first["model"], "FXR")
        live = self.rows(first, "live")
        self.assertEqual(live["l1_output_volts"], 236)
        self.assertEqual(live["l1_grid_volts"], 214)
        self.assertEqual(live["l1_inverter_amps"], 3)
        self.assertNotIn("l2_output_volts", live)  # one leg
        self.assertEqual(live["inverter_watts"], 708)
        self.assertAlmostEqual(live["battery_volts"], 50.8)
        self.assertAlmostEqual(live["unit_buy_kwh"], 2.0)
        status = self.rows(first, "status")
        self.assertEqual(status["operating_mode"], "Inv On")
        self.assertEqual(status["ac_mode"], "AC Drop")
        self.assertEqual(status["ac_input"], "Grid")
        self.assertEqual(status["error_mode"], "none")
        self.assertEqual(self.rows(self.devices["N"], "live")["l1_output_volts"], 234)
        self.assertEqual(self.rows(self.devices["N"], "status")["operating_mode"], "Inv Off")

    def test_day_log_and_statistics(self):
        self.assertIn("GS0120040319.log", self.program.logs())
        self.assertIn("GS0220040319.log", self.program.logs())
        log = self.program.file("logs", "GS0120040319.log")
        self.assertRegex(log, r"(?m)^\d{4}\.\d{3,} : 10:05,%s\r$" % re.escape(checksummed(FIRST)))
        ini = self.program.file("solvik.ini")
        self.assertRegex(ini, r"\[GS01-today\]\r\nmonth=3\r\nyear=2004\r\nday=19\r\nchrgrKwh=")
        self.assertIn("[GS01-Days]\r\ntoday=", ini)
        self.assertNotIn("[MXM", ini)

    def test_mqtt_state_and_energy_sensors(self):
        state = json.loads(self.messages["kestrano/M/state"])
        self.assertEqual(state["l1_output_volts"], 236)
        self.assertEqual(state["operating_mode"], "Inv On")
        self.assertEqual(self.messages["kestrano/M/availability"], "online")
        configs = [json.loads(p) for t, p in self.messages.items()
                   if t.startswith("homeassistant/") and t.endswith("/config")]
        energy = [c for c in configs if c.get("state_topic") == "kestrano/M/state"
                  and c.get("device_class") == "energy"
                  and c.get("state_class") == "total_increasing"]
        keys = {re.search(r"value_json\.(\w+)", c["value_template"]).group(1) for c in energy}
        for key in ("buy_kwh", "sell_kwh", "charger_kwh", "inverter_kwh"):
            self.assertIn(key, keys)

    def test_metrics(self):
        self.assertRegex(self.metrics,
                         r'kestrano_leg_output_voltage_volts\{address="M",kind="gs",leg="1"\} 236\b')
        self.assertRegex(self.metrics, r'kestrano_inverter_power_watts\{address="M",kind="gs"\} 708\b')


class MovingRadians(unittest.TestCase):
    def test_the_radians_currents_follow_the_day(self):
        # At noon the sun is full: more load, nothing bought, the surplus sold.
        sim = subprocess.Popen([SIM, "--modbus", "0", "--map", MAP, "--moving", "--start",
                                "12:00"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        port = re.match(r"listening on 127\.0\.0\.1:(\d+)$", sim.stdout.readline().strip())
        web = free_port()
        program = Run(crlf("[General]", "SingleLine=1", "File=0", "Stream=0", "[Mate3]",
                           "Enabled=1", "host=127.0.0.1", "port=%s" % port.group(1), "[Web]",
                           "Enabled=1", "bind=127.0.0.1", "port=%d" % web))
        self.addCleanup(program.cleanup)
        try:
            time.sleep(6)
            with urllib.request.urlopen("http://127.0.0.1:%d/api/devices" % web, timeout=30) as r:
                devices = {d["address"]: d for d in json.load(r)["devices"]}
            self.assertEqual(program.stop(after=0), 0, program.err)
        finally:
            sim.send_signal(signal.SIGTERM)
            sim.communicate(timeout=15)
        # The map has 3 A and 0 A out and nothing sold.
        for address in ("M", "N"):
            live = RealMate3sWithRadians.rows(devices[address], "live")
            self.assertEqual(live["l1_inverter_amps"], 8)
            self.assertEqual(live["l1_buy_amps"], 0)
            self.assertEqual(live["l1_sell_amps"], 4)


class HistoryOfARadian(unittest.TestCase):
    """The history commands on a Radian's day log and day list."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kestrano-radian-")
        os.mkdir(os.path.join(self.dir, "logs"))
        lines = ["0000.000 : **** Logging Enabled", ""]
        for minute in range(0, 24 * 60, 10):
            hh, mm = divmod(minute, 60)
            lines.append("0001.000 : %02d:%02d,%s" % (hh, mm, checksummed(FIRST)))
        with open(os.path.join(self.dir, "logs", "GS0120040305.log"), "w", newline="") as f:
            f.write(crlf(*lines))
        with open(os.path.join(self.dir, "solvik.ini"), "w", newline="") as f:
            f.write(crlf("[GS01-Days]", "05=0.2,1.5,2.5,0,3,4"))
        self.addCleanup(shutil.rmtree, self.dir, True)

    def kestrano(self, *args):
        return subprocess.run([KESTRANO, *args, "--app-dir", self.dir], capture_output=True,
                              text=True, timeout=60)

    def test_replay_and_last30_read_it(self):
        r = self.kestrano("replay", "M", "2004-03-05")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("Radian Inverter - M", r.stdout)
        self.assertRegex(r.stdout, r"volts: +214 +50\.8 +236")
        r = self.kestrano("replay", "M", "2004-03-05", "--csv")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("12:00:00,Inv Watts,708", r.stdout)
        r = self.kestrano("last30", "M")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertRegex(r.stdout, r"\n05 +0\.2 +1\.5 +2\.5")

    def test_average_and_copy_refuse_it(self):
        r = self.kestrano("average", "M", "2004-03")
        self.assertEqual(r.returncode, 2)
        self.assertIn("'M' is a Radian, which has no average day", r.stderr)
        r = self.kestrano("copy", "M", "N")
        self.assertNotEqual(r.returncode, 0)
        self.assertEqual(sorted(os.listdir(os.path.join(self.dir, "logs"))), ["GS0120040305.log"])


if __name__ == "__main__":
    unittest.main()
