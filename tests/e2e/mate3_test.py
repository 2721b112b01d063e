"""The real program reading a MATE3 over Modbus TCP: the simulator serves a
register map on loopback, the program turns its blocks into its devices."""

import json
import os
import re
import signal
import subprocess
import time
import unittest
import urllib.request

from e2e_test import SIM, SOURCE, Broker, Run, checksummed, crlf, free_port

MAP = os.path.join(SOURCE, "tests", "data", "mate3", "fx-flexmax-fndc.json")
EXPECTED = os.path.join(SOURCE, "tests", "data", "mate3", "fx-flexmax-fndc-decoded.txt")


class Mate3Sim:
    def __init__(self, *args):
        self.proc = subprocess.Popen([SIM, "--modbus", "0", "--map", MAP, "--log", *args],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().strip()
        m = re.match(r"listening on 127\.0\.0\.1:(\d+)$", line)
        if not m:
            raise AssertionError("simulator did not listen: %r %s" % (line, self.proc.stderr.read()))
        self.port = int(m.group(1))

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            out, _ = self.proc.communicate(timeout=15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, _ = self.proc.communicate()
        # Each request as (function, address, count).
        self.requests = [tuple(int(x) for x in m.groups())
                         for m in re.finditer(r"^request (\d+) (\d+) (\d+)$", out, re.M)]
        return out


def mate3_ini(port, web_port=None, broker_port=None):
    ini = crlf("[General]", "SingleLine=1", "File=0", "Stream=0", "[Logging]", "Enabled=1",
               "[Mate3]", "Enabled=1", "host=127.0.0.1", "port=%d" % port, "unit=1")
    if web_port:
        ini += crlf("[Web]", "Enabled=1", "bind=127.0.0.1", "port=%d" % web_port)
    if broker_port:
        ini += crlf("[Mqtt]", "Enabled=1", "host=127.0.0.1", "port=%d" % broker_port,
                    "TopicPrefix=kestrano", "DiscoveryPrefix=homeassistant")
    return ini


def expected_decode():
    """key=value pairs of the expected-decode file, by its block tag."""
    out = {}
    with open(EXPECTED) as f:
        for line in f:
            for tag in ("64113 FX", "64111 CC", "64118 FNDC"):
                if tag in line:
                    out[tag] = dict(w.split("=", 1) for w in line.split() if "=" in w)
    return out


def ini_sections(text):
    """The sections of a solvik.ini, each a dict of its keys."""
    sections, current = {}, None
    for line in text.splitlines():
        if line.startswith("[") and line.endswith("]"):
            current = sections.setdefault(line[1:-1], {})
        elif current is not None and "=" in line:
            key, _, value = line.partition("=")
            current[key] = value
    return sections


# One record a device a poll, each counted as a second of the day's energy.
def kwh(watts, records):
    return abs(watts) * records / 3600000.0


def api_devices(web_port):
    with urllib.request.urlopen("http://127.0.0.1:%d/api/devices" % web_port, timeout=30) as r:
        devices = json.load(r)["devices"]
    # The live readings and the day's so far, as MQTT's state holds both.
    return {d["address"]: dict({row["key"]: row["value"] for row in d["live"] + d["today"]},
                               records=d["records"])
            for d in devices}


class Mate3Source(unittest.TestCase):
    def run_map(self, *sim_args, clock="2004-03-19 10:05:10", seconds=10, broker=None):
        """Runs the program on the simulator's map for a few seconds; gives the
        API's live values, the run and the simulator's requests."""
        sim = Mate3Sim(*sim_args)
        started = time.monotonic()
        web = free_port()
        run = Run(mate3_ini(sim.port, web, broker.port if broker else None), clock=clock)
        try:
            time.sleep(seconds)
            run.assert_alive()
            live = api_devices(web)
            rc = run.stop(after=0)
        finally:
            sim.stop()
        sim.elapsed = time.monotonic() - started
        self.addCleanup(run.cleanup)
        self.assertEqual(rc, 0, run.err)
        return live, run, sim

    def assert_expected_values(self, live, records=None):
        """`live`: each device's readings by its address, from the API or
        MQTT. With `records`, the most records a device can have had, the
        day's energy so far is checked too."""
        want = expected_decode()
        fx, cc, dc = want["64113 FX"], want["64111 CC"], want["64118 FNDC"]
        self.assertEqual(sorted(live), ["1", "C", "c"])  # HUB ports 1, 2, 3
        self.assertAlmostEqual(live["1"]["battery_volts"], float(fx["Vbatt"]))
        self.assertEqual(live["1"]["inverter_volts"], float(fx["Vout"]))
        self.assertEqual(live["1"]["inverter_amps"], float(fx["Iinv"]))
        self.assertAlmostEqual(live["C"]["battery_volts"], float(cc["Vbatt"]))
        self.assertAlmostEqual(live["C"]["charger_amps"], float(cc["Ibatt"]))
        self.assertEqual(live["C"]["panel_amps"], float(cc["Iarray"]))
        # The record carries whole PV volts.
        self.assertEqual(live["C"]["panel_volts"], round(float(cc["Varray"])))
        self.assertAlmostEqual(live["C"]["controller_kwh"], float(cc["kWh"]))
        self.assertEqual(live["C"]["daily_ah"], float(cc["Ah"]))
        cc_watts = float(cc["Ibatt"]) * float(cc["Vbatt"])
        self.assertAlmostEqual(live["C"]["charger_watts"], cc_watts, places=2)
        self.assertAlmostEqual(live["c"]["battery_volts"], float(dc["Vbatt"]))
        self.assertAlmostEqual(live["c"]["shunt_a_amps"], float(dc["IA"]))
        self.assertAlmostEqual(live["c"]["shunt_b_amps"], float(dc["IB"]))
        self.assertAlmostEqual(live["c"]["shunt_c_amps"], float(dc["IC"]))
        self.assertAlmostEqual(live["c"]["net_amps"], float(dc["Ibatt"]))
        dc_watts = float(dc["Ibatt"]) * float(dc["Vbatt"])
        self.assertAlmostEqual(live["c"]["net_watts"], dc_watts, places=2)
        self.assertEqual(live["c"]["temperature"], float(dc["T"]))
        self.assertEqual(live["c"]["soc"], float(dc["SOC"]))
        self.assertAlmostEqual(live["c"]["days_since_full"], float(dc["days_since_full"]))
        if records is None:
            return
        # Shown to the thousandth. The API says how many records each device
        # has had; MQTT's state is of some second before the end: at least
        # one record's, at most every poll's.
        for address, key, watts in (("C", "charger_kwh", cc_watts),
                                    ("c", "discharge_kwh", dc_watts)):
            got = live[address][key]
            if "records" in live[address]:
                self.assertAlmostEqual(got, kwh(watts, live[address]["records"]), places=3)
            else:
                self.assertGreaterEqual(got, round(kwh(watts, 1), 3))
                self.assertLessEqual(got, round(kwh(watts, records), 3) + 0.0005)
        self.assertEqual(live["c"]["charge_kwh"], 0.0)

    def test_synthetic_map_through_the_program(self):
        # From 10:05:12 past the devices' log seconds (10:05:16 to :18 for
        # ports 1 to 3) and their MQTT seconds (10:05:31 to :33).
        broker = Broker()
        try:
            live, run, sim = self.run_map(clock="2004-03-19 10:05:12", seconds=23, broker=broker)
            messages = broker.retained()
        finally:
            broker.stop()
        # Read only, at most 100 registers a request, about one poll a second.
        self.assertTrue(sim.requests)
        self.assertEqual({f for f, _, _ in sim.requests}, {3})
        self.assertLessEqual(max(n for _, _, n in sim.requests), 100)
        polls = sum(1 for _, a, _ in sim.requests if a == 40520)
        self.assertGreaterEqual(polls, sim.elapsed / 2)
        self.assertLessEqual(polls, sim.elapsed + 1)

        self.assert_expected_values(live, records=polls)
        self.assertIn("MATE3 127.0.0.1:%d: reading 3 devices" % sim.port, run.out)

        # MQTT: the same devices under their topics, the same values.
        self.assertIn("MQTT connected to 127.0.0.1:%d" % broker.port, run.out)
        published = {}
        for address, token in (("1", "1"), ("C", "C"), ("c", "dc3")):
            self.assertEqual(messages.get("kestrano/%s/availability" % token), "online", token)
            published[address] = json.loads(messages["kestrano/%s/state" % token])
        self.assert_expected_values(published, records=polls)
        self.assertEqual(messages["kestrano/status"], "offline")
        c = json.loads(messages["homeassistant/sensor/kestrano_dc3_soc/config"])
        self.assertEqual(c["state_topic"], "kestrano/dc3/state")

        # The day logs hold the serial MATE's record lines of the same devices.
        self.assertEqual(run.logs(), ["120040319.log", "C20040319.log", "DC320040319.log"])
        for address, record in (
                ("1", "1,00,00,00,000,115,00,02,000,00,524,001,000"),
                ("C", "C,00,07,04,087,001,09,09,000,02,507,0003,00")):
            log = run.file("logs", address + "20040319.log")
            self.assertRegex(log, r"(?m)^\d{4}\.\d{3,} : 10:05,%s\r$" % re.escape(checksummed(record)))
        log = run.file("logs", "DC320040319.log")
        self.assertRegex(log, r"(?m)^\d{4}\.\d{3,} : 10:05,c,0128,0166,0001,\d\d,\d{5},506,096,000,16,22,\d{3}\r$")

        # The day's statistics, saved at the end, are those of the decoded
        # values: maxima and minima of an unchanging map are its values, the
        # energy is a record's watts for each second read, kept in tenths.
        want = expected_decode()
        cc, dc = want["64111 CC"], want["64118 FNDC"]
        stats = ini_sections(run.file("solvik.ini"))
        today = {"day": "19", "month": "3", "year": "2004"}
        cc_watts = float(cc["Ibatt"]) * float(cc["Vbatt"])
        dc_watts = float(dc["Ibatt"]) * float(dc["Vbatt"])
        mx = stats["MXC-today"]
        self.assertEqual({k: mx[k] for k in today}, today)
        self.assertEqual(float(mx["pvKwh"]), float(cc["kWh"]))
        self.assertEqual(float(mx["ccKwh"]), round(kwh(cc_watts, polls), 1))
        self.assertEqual(float(mx["pvVmax"]), round(float(cc["Varray"])))
        self.assertEqual(float(mx["pvImax"]), float(cc["Iarray"]))
        self.assertEqual(float(mx["ccImax"]), float(cc["Ibatt"]))
        self.assertEqual([float(v) for v in stats["MXC-Days"]["today"].split(",")],
                         [float(mx[k]) for k in ("pvKwh", "ccKwh", "pvVmax", "pvImax", "ccImax")])
        fndc = stats["DC3-today"]
        self.assertEqual({k: fndc[k] for k in today}, today)
        self.assertEqual(float(fndc["inKwh"]), 0.0)
        self.assertEqual(float(fndc["outKwh"]), round(kwh(dc_watts, polls), 1))
        self.assertEqual(float(fndc["socMin"]), float(dc["SOC"]))
        self.assertEqual(float(fndc["socMax"]), float(dc["SOC"]))
        self.assertEqual(float(fndc["battVmin"]), float(dc["Vbatt"]))
        self.assertEqual(float(fndc["battVmax"]), float(dc["Vbatt"]))
        # The FX inverts nothing and buys nothing: no energy, no maxima.
        fx = stats["MX1-today"]
        self.assertEqual({k: fx[k] for k in today}, today)
        self.assertEqual({k: float(fx[k]) for k in ("loadKwh", "loadImax", "chrgrKwh", "buyKwh")},
                         {"loadKwh": 0.0, "loadImax": 0.0, "chrgrKwh": 0.0, "buyKwh": 0.0})

    def test_short_blocks_and_other_scale_factors_read_the_same(self):
        live, _, _ = self.run_map("--short-blocks", "--other-scale")
        self.assert_expected_values(live)

    def test_mate3_that_stops_answering(self):
        # It answers the walk and a few polls, then hears requests and says
        # nothing: the program's clock runs ten times as fast, so its 30 s
        # of silence pass while the request times out and is tried again.
        sim = Mate3Sim("--stop-after", "25")
        web = free_port()
        run = Run(mate3_ini(sim.port, web), clock="2004-03-19 10:05:00@10")
        try:
            time.sleep(12)
            run.assert_alive()
            live = api_devices(web)  # the program's thread is not held up
            rc = run.stop(after=0)
        finally:
            sim.stop()
        self.addCleanup(run.cleanup)
        self.assertEqual(rc, 0, run.err)
        self.assertEqual(sorted(live), ["1", "C", "c"])
        self.assertRegex(run.out, r"MATE3 127\.0\.0\.1:%d: no answer for the block at \d+.*; "
                                  r"retrying every 5 s" % sim.port)
        self.assertIn("No data from the MATE since", run.out)

    def test_mate3_that_refuses_a_block(self):
        # A Modbus exception is an answer: the refused block's device is left
        # out, the others are read on the same connection, the chain is kept.
        for switch, why, later in (
                ("64111:2", "Illegal data address", ["1", "c"]),
                ("64111:6:3", "Slave device or server is busy", ["1", "C", "c"])):
            with self.subTest(refuse=switch):
                live, run, sim = self.run_map("--refuse", switch, seconds=8)
                self.assertEqual(sorted(live), later)
                self.assertIn("MATE3 127.0.0.1:%d: the block 64111 at 40558 was refused (%s); "
                              "reading 2 devices" % (sim.port, why), run.out)
                self.assertNotIn("retrying", run.out)
                self.assertEqual(sim.requests.count((3, 40000, 2)), 1, "walked once")
                polls = sum(1 for _, a, _ in sim.requests if a == 40520)
                self.assertGreaterEqual(polls, 5)
                if "C" in later:
                    self.assertIn("MATE3 127.0.0.1:%d: reading 3 devices" % sim.port, run.out)
                    self.assertIn('MX60 with address "C"', run.out)
                else:
                    self.assertNotIn('address "C"', run.out)
                self.assertEqual(run.err, "")

    def test_mate3_that_drops_the_connection_or_hangs_mid_reply_is_read_again(self):
        for switch, why in (("--drop-after", "Connection reset by peer"),
                            ("--cut-after", "Connection timed out")):
            with self.subTest(switch):
                sim = Mate3Sim(switch, "30")
                run = Run(mate3_ini(sim.port))
                try:
                    rc = run.stop(after=14)
                finally:
                    sim.stop()
                self.addCleanup(run.cleanup)
                self.assertEqual(rc, 0, run.err)
                self.assertRegex(run.out, r"MATE3 127\.0\.0\.1:%d: no answer for the block at \d+ "
                                          r"\(%s\); retrying every 5 s" % (sim.port, why))
                # The chain walked again on the new connection, and polled on.
                walks = [i for i, r in enumerate(sim.requests) if r == (3, 40000, 2)]
                self.assertEqual(len(walks), 2, sim.requests)
                self.assertGreater(len(sim.requests) - walks[1], 20)

    def test_nothing_listening(self):
        port = free_port()
        run = Run(mate3_ini(port))
        rc = run.stop(after=2)
        self.addCleanup(run.cleanup)
        self.assertEqual(rc, 0, run.err)
        self.assertRegex(run.out, r"MATE3 127\.0\.0\.1:%d: Connection refused; retrying every 5 s"
                         % port)


if __name__ == "__main__":
    unittest.main()
