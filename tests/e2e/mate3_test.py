"""The real program reading a MATE3 over Modbus TCP: the simulator serves a
register map on loopback, the program turns its blocks into its devices."""

import json
import os
import re
import signal
import socket
import struct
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


class ModbusRefused(Exception):
    pass


class ModbusClient:
    """Read Holding Registers over Modbus TCP, unit 1, one request at a time."""

    def __init__(self, port, timeout=3):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.tid = 0

    def close(self):
        self.sock.close()

    def _recv(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise ConnectionError("closed by the server")
            data += chunk
        return data

    def read(self, address, count):
        self.tid += 1
        self.sock.sendall(struct.pack(">HHHBBHH", self.tid, 0, 6, 1, 3, address, count))
        tid, _, length, _ = struct.unpack(">HHHB", self._recv(7))
        body = self._recv(length - 1)
        if body[0] & 0x80:
            raise ModbusRefused(body[1])
        return list(struct.unpack(">%dH" % (body[1] // 2), body[2:2 + body[1]]))

    def chain(self):
        """The blocks after the marker and the common block: (id, address, length)."""
        assert self.read(40000, 2) == [0x5375, 0x6E53]
        blocks, at = [], 40002
        while True:
            bid, length = self.read(at, 2)
            if bid == 0xFFFF:
                return blocks
            blocks.append((bid, at, length))
            at += 2 + length


def int16(v):
    return v - 0x10000 if v & 0x8000 else v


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


class Mate3Simulator(unittest.TestCase):
    """The simulator's switches, seen by a Modbus client of the test's own."""

    def start(self, *args):
        sim = Mate3Sim(*args)
        self.addCleanup(sim.stop)
        client = ModbusClient(sim.port)
        self.addCleanup(client.close)
        return sim, client

    def test_moving_values_go_through_a_day_inside_the_maps_ranges(self):
        # A day in six real seconds from midnight: four hours a second.
        _, client = self.start("--moving", "--start", "00:00", "--speed", "14400")
        base_cc = client.read(40558, 28)
        samples = []
        began = time.monotonic()
        while time.monotonic() - began < 6.3:
            cc = client.read(40558, 28)
            soc = client.read(40676 + 27, 1)[0]
            samples.append((cc, soc))
            time.sleep(0.04)
        self.assertGreater(len(samples), 60)
        sf = 10.0 ** int16(base_cc[3])  # the block's volt and amp scale factor
        noon = expected_decode()["64111 CC"]  # the map's own values: its noon
        volts, peak_amps, peak_watts = base_cc[8] * sf, float(noon["Ibatt"]), int(noon["W"])
        # Watts and amps are each rounded to their register: half a tenth of
        # an amp at these volts, half a watt, and the map's own difference.
        slack = volts * 0.05 + 0.5 + abs(peak_watts - volts * peak_amps)
        watts = []
        for cc, soc in samples:
            amps, pv_amps, w = cc[10] * sf, cc[11] * sf, cc[13]
            # Within the map: no more than its noon, the same battery and
            # array volts, power as volts times amps.
            self.assertTrue(0 <= amps <= peak_amps + 1e-9, cc)
            self.assertTrue(0 <= pv_amps <= float(noon["Iarray"]) + 1e-9, cc)
            self.assertTrue(0 <= w <= peak_watts, cc)
            self.assertEqual(cc[8:10], base_cc[8:10])
            self.assertLessEqual(abs(w - volts * amps), slack, cc)
            self.assertTrue(60 <= soc <= 100, soc)
            watts.append(w)
        # Night at both ends, the sun at its height between, up then down.
        self.assertEqual(watts[:3], [0, 0, 0])
        self.assertEqual(watts[-3:], [0, 0, 0])
        self.assertEqual(samples[0][1], 60)
        self.assertGreaterEqual(max(watts), peak_watts - 10)
        self.assertGreaterEqual(max(soc for _, soc in samples), 99)
        top = watts.index(max(watts))
        self.assertEqual(watts[:top + 1], sorted(watts[:top + 1]))
        self.assertEqual(watts[top:], sorted(watts[top:], reverse=True))

    def test_other_firmware_switches(self):
        plain = None
        for args in ((), ("--short-blocks",), ("--other-scale",)):
            with self.subTest(args=args):
                _, client = self.start(*args)
                chain = client.chain()
                ids = [b for b, _, _ in chain]
                lengths = {b: n for b, _, n in chain}
                fx = next(a for b, a, _ in chain if b == 64113)
                cc = next(a for b, a, _ in chain if b == 64111)
                dc = next(a for b, a, _ in chain if b == 64118)
                # Battery volts: raw register and scale factor of each block.
                volts = {name: (client.read(at + off, 1)[0], int16(client.read(at + 3, 1)[0]))
                         for name, at, off in (("fx", fx, 15), ("cc", cc, 8), ("dc", dc, 11))}
                if plain is None:
                    plain = (ids, lengths, volts)
                    self.assertEqual((lengths[64113], lengths[64120]), (36, 27))
                    self.assertEqual(volts, {"fx": (524, -1), "cc": (507, -1), "dc": (506, -1)})
                    continue
                self.assertEqual(ids, plain[0])  # the same blocks, in the same order
                if args == ("--short-blocks",):
                    self.assertEqual((lengths[64113], lengths[64120]), (32, 25))
                    self.assertEqual({b: n for b, n in lengths.items() if b not in (64113, 64120)},
                                     {b: n for b, n in plain[1].items() if b not in (64113, 64120)})
                    self.assertEqual(volts, plain[2])
                else:
                    self.assertEqual(lengths, plain[1])
                    self.assertEqual(volts, {k: (raw * 10, s - 1)
                                             for k, (raw, s) in plain[2].items()})

    def test_stop_after_and_drop_after_count_requests(self):
        # Three answers, then a request heard and never answered on an open
        # connection.
        _, client = self.start("--stop-after", "3")
        for _ in range(3):
            self.assertEqual(client.read(40000, 2), [0x5375, 0x6E53])
        client.sock.settimeout(1.5)
        with self.assertRaises(socket.timeout):
            client.read(40000, 2)

        # Three answers, then the connection closed, once: the next one is
        # served on.
        sim, client = self.start("--drop-after", "3")
        for _ in range(3):
            client.read(40000, 2)
        with self.assertRaises(ConnectionError):
            client.read(40000, 2)
        again = ModbusClient(sim.port)
        self.addCleanup(again.close)
        for _ in range(5):
            self.assertEqual(again.read(40000, 2), [0x5375, 0x6E53])

    def test_refusals_and_a_cut_reply(self):
        _, client = self.start("--refuse", "64111:6:2", "--refuse", "64118:2")
        self.assertEqual(client.read(40558, 2), [64111, 26])  # the header is served
        for want in (6, 6):
            with self.assertRaises(ModbusRefused) as refused:
                client.read(40560, 10)
            self.assertEqual(refused.exception.args, (want,))
        self.assertEqual(len(client.read(40560, 10)), 10)  # busy twice only
        for _ in range(3):
            with self.assertRaises(ModbusRefused) as refused:
                client.read(40650, 40)  # overlaps the FLEXnet DC's data
            self.assertEqual(refused.exception.args, (2,))

        _, client = self.start("--cut-after", "1")
        client.read(40000, 2)
        client.sock.settimeout(1.5)
        with self.assertRaises(socket.timeout):
            client.read(40558, 28)


if __name__ == "__main__":
    unittest.main()
