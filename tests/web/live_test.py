"""The JSON API and /metrics of the real kestrano, fed by the MATE simulator,
through a real HTTP client."""
import csv
import shutil
import subprocess
import io
import json
import time
import unittest
import urllib.error
import urllib.request

from webfake import LiveProgram

TOKEN = "l1ve-t0ken-of-the-test"


class LiveApi(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.program = LiveProgram(token=TOKEN)

    @classmethod
    def tearDownClass(cls):
        cls.program.stop()
        assert cls.program.rc == 0, cls.program.err
        assert TOKEN not in cls.program.err

    def get(self, path, token=TOKEN):
        req = urllib.request.Request(self.program.base + path)
        if token:
            req.add_header("Authorization", "Bearer " + token)
        with urllib.request.urlopen(req, timeout=5) as r:
            return r.status, r.headers, r.read().decode("utf-8")

    def json(self, path):
        status, headers, body = self.get(path)
        self.assertEqual(status, 200)
        self.assertTrue(headers["Content-Type"].startswith("application/json"))
        return json.loads(body)

    def until(self, check, limit=30):
        end = time.monotonic() + limit
        while time.monotonic() < end:
            got = check()
            if got:
                return got
            time.sleep(0.2)
        self.fail("not seen in time")

    def devices(self):
        return {d["address"]: d for d in self.json("/api/devices")["devices"]}

    def reading(self, device, key, unit):
        return next(r["value"] for r in device["live"] if r["key"] == key and r["unit"] == unit)

    def test_every_request_needs_the_token(self):
        for path in ("/api/devices", "/metrics", "/api/devices/A/today"):
            with self.subTest(path=path):
                with self.assertRaises(urllib.error.HTTPError) as e:
                    self.get(path, token="")
                self.assertEqual(e.exception.code, 401)
                with self.assertRaises(urllib.error.HTTPError) as e:
                    self.get(path, token="wrong")
                self.assertEqual(e.exception.code, 401)

    def test_snapshot_follows_the_records(self):
        both = self.until(lambda: (d := self.devices()) and set(d) >= {"0", "A"} and d)
        fx, mx = both["0"], both["A"]
        self.assertEqual((fx["kind"], mx["kind"]), ("fx", "mx"))
        self.assertGreater(self.reading(mx, "battery_volts", "V"), 10)
        self.assertGreater(self.reading(fx, "inverter_volts", "V"), 100)
        self.assertIn("charger_mode", {s["key"] for s in mx["status"]})
        self.assertIn("charger_kwh", {r["key"] for r in mx["today"]})
        # A key names one value of a device.
        for d in (fx, mx):
            keys = [r["key"] for group in ("live", "status", "today") for r in d[group]]
            self.assertEqual(len(keys), len(set(keys)), keys)
        self.assertRegex(mx["lastRecord"], r"^\d\d:\d\d:\d\d$")
        # The simulator sends a record a second; the counter follows.
        first = mx["records"]
        later = self.until(lambda: (n := self.devices()["A"]["records"]) >= first + 2 and n)
        self.assertGreaterEqual(later, first + 2)
        self.assertEqual(self.devices()["A"]["conversionErrors"], 0)
        one = self.json("/api/devices/A")
        self.assertEqual(one["address"], "A")
        for link in ("stargate", "mqtt"):
            self.assertFalse(self.json("/api/devices")[link]["enabled"])

    def test_flexnet_dc_card_history_and_gauges(self):
        dc = self.until(lambda: (d := self.devices()).get("b"))
        self.assertEqual(dc["kind"], "dc")
        self.assertTrue(0 <= self.reading(dc, "soc", "%") <= 100)
        self.assertGreater(self.reading(dc, "battery_volts", "V"), 10)
        self.reading(dc, "net_amps", "A")
        self.assertIn("relay", {s["key"] for s in dc["status"]})
        self.assertEqual([r["key"] for r in dc["today"]],
                         ["charge_kwh", "discharge_kwh", "soc_low", "soc_high", "battery_volts_low",
                          "battery_volts_high"])
        day = self.until(lambda: (d := self.json("/api/devices/b/today"))["series"]
                         and d["series"][0]["points"] and d)
        self.assertEqual([(s["key"], s["unit"]) for s in day["series"]],
                         [("soc", "%"), ("batt_volts", "V"), ("net_amps", "A")])
        rows = self.json("/api/devices/b/days")
        self.assertEqual([r["period"] for r in rows],
                         [self.program.day(self.program.today), self.program.day(self.program.prior[0])])
        self.assertEqual(rows[1]["energies"][0], {"key": "charge", "label": "Charge energy", "unit": "kWh", "value": 3.25})
        self.assertEqual(self.json("/api/devices/b/months"), [])
        _, _, text = self.get("/metrics")
        self.assertRegex(text, r'\nkestrano_state_of_charge_ratio\{address="b",kind="dc"\} [01](\.\d+)?\n')
        self.assertRegex(text, r'\nkestrano_battery_voltage_volts\{address="b",kind="dc"\} \d+(\.\d+)?\n')
        self.assertRegex(text, r'\nkestrano_battery_discharge_energy_today_joules\{address="b",kind="dc"\} ')

    def test_today_series_is_the_windows_chart(self):
        self.until(lambda: "A" in self.devices())
        day = self.until(lambda: (d := self.json("/api/devices/A/today"))["series"]
                         and d["series"][0]["points"] and d)
        self.assertEqual(day["date"], self.program.day(self.program.today))
        keys = [s["key"] for s in day["series"]]
        self.assertEqual(keys, ["chrgr_amps", "chrgr_volts", "panel_amps", "panel_volts", "avg_pv_volts"])
        self.assertEqual(day["series"][1]["unit"], "V")

    def test_history_from_the_seeded_days(self):
        self.until(lambda: "A" in self.devices())
        rows = self.json("/api/devices/A/days")
        periods = [r["period"] for r in rows]
        self.assertEqual(periods[0], self.program.day(self.program.today))
        self.assertEqual(periods[1:], [self.program.day(d) for d in self.program.prior])
        self.assertEqual(rows[1]["energies"][0], {"key": "pv", "label": "PV energy", "unit": "kWh", "value": 2.5})
        months = self.json("/api/devices/A/months")
        self.assertEqual([(m["period"], m["energies"][0]["value"]) for m in months],
                         [(self.program.last_month.strftime("%Y-%m"), 95.5)])
        prior = self.json("/api/devices/A/day?date=" + self.program.day(self.program.prior[0]))
        self.assertGreater(len(prior["series"][0]["points"]), 100)
        average = self.json("/api/devices/A/average?month=" + self.program.last_month.strftime("%Y-%m"))
        self.assertGreater(len(average["series"][0]["points"]), 100)
        for path in ("/api/devices/A/day?date=" + self.program.day(self.program.prior[4]),
                     "/api/devices/A/average?month=1999-01", "/api/devices/B"):
            with self.subTest(path=path):
                with self.assertRaises(urllib.error.HTTPError) as e:
                    self.get(path)
                self.assertEqual(e.exception.code, 404)

    def test_day_log_as_csv(self):
        self.until(lambda: "A" in self.devices())
        status, headers, body = self.get("/api/devices/A/log.csv?date=" + self.program.day(self.program.prior[1]))
        self.assertTrue(headers["Content-Type"].startswith("text/csv"))
        self.assertIn("attachment", headers["Content-Disposition"])
        table = list(csv.reader(io.StringIO(body)))
        self.assertEqual(table[0][:5], ["time", "address", "charger_amps", "charger_watts", "panel_volts"])
        self.assertEqual(len(table), 1 + 16 * 60)
        self.assertTrue(all(row[1] == "A" and len(row) == len(table[0]) for row in table[1:]))
        self.assertEqual(table[1][0], "05:00")

    def test_metrics(self):
        self.until(lambda: {"0", "A"} <= set(self.devices()))
        status, headers, text = self.get("/metrics")
        self.assertTrue(headers["Content-Type"].startswith("text/plain; version=0.0.4"))
        self.assertIn("# TYPE kestrano_records_total counter", text)
        self.assertIn("# HELP kestrano_battery_voltage_volts ", text)
        self.assertRegex(text, r'\nkestrano_battery_voltage_volts\{address="A",kind="mx"\} \d+(\.\d+)?\n')
        self.assertRegex(text, r'\nkestrano_charger_energy_today_joules\{address="A",kind="mx"\} ')
        self.assertRegex(text, r'\nkestrano_last_record_timestamp_seconds\{address="0",kind="fx"\} \d{10}\n')
        self.assertRegex(text, r'\nkestrano_link_up\{link="stargate"\} 0\n')
        # Names by Prometheus' own rules: promtool's lint finds nothing.
        lint = subprocess.run([shutil.which("promtool") or "promtool", "check", "metrics"],
                              input=text, capture_output=True, text=True, timeout=30)
        self.assertEqual((lint.returncode, lint.stdout + lint.stderr), (0, ""))

        def records():
            _, _, t = self.get("/metrics")
            line = next(l for l in t.splitlines() if l.startswith('kestrano_records_total{address="0"'))
            return float(line.split()[-1])
        first = records()
        self.until(lambda: records() > first)


if __name__ == "__main__":
    unittest.main()
