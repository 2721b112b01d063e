"""Debian's Prometheus scrapes the fake server's /metrics on loopback."""
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

from webfake import FakeServer, LiveProgram, stop_process

PROMETHEUS = shutil.which("prometheus")
TOKEN = "pr0m-token-of-the-test"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@unittest.skipIf(not PROMETHEUS, "prometheus missing")
class PrometheusTest(unittest.TestCase):
    def serve(self):
        return FakeServer("--token", TOKEN)

    def setUp(self):
        self.server = self.serve()
        self.addCleanup(self.server.stop)
        self.dir = tempfile.mkdtemp(prefix="kestrano-prometheus-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        config = os.path.join(self.dir, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                    "scrape_configs:\n  - job_name: kestrano\n"
                    "    authorization:\n      credentials: %s\n"
                    "    static_configs:\n      - targets: ['127.0.0.1:%d']\n" % (TOKEN, self.server.port))
        self.api = "http://127.0.0.1:%d/api/v1/" % free_port()
        self.log = open(os.path.join(self.dir, "prometheus.log"), "w")
        self.addCleanup(self.log.close)
        self.prom = subprocess.Popen(
            [PROMETHEUS, "--config.file=" + config, "--storage.tsdb.path=" + os.path.join(self.dir, "data"),
             "--web.listen-address=" + self.api[7:-8]],
            stdout=self.log, stderr=subprocess.STDOUT)
        self.addCleanup(self.stop)

    def stop(self):
        stop_process(self.prom, 10)

    def get(self, path):
        try:
            with urllib.request.urlopen(self.api + path, timeout=2) as r:
                return json.load(r)
        except OSError:
            return None

    def until(self, check, limit=40):
        end = time.monotonic() + limit
        while time.monotonic() < end:
            self.assertIsNone(self.prom.poll(), "prometheus stopped")
            got = check()
            if got:
                return got
            time.sleep(0.25)
        self.fail("no answer in time; see " + self.log.name)

    def test_scrapes_the_metrics(self):
        def target_up():
            t = self.get("targets")
            if not t:
                return None
            active = t["data"]["activeTargets"]
            return active if active and active[0]["health"] == "up" else None

        targets = self.until(target_up)
        self.assertEqual(targets[0]["lastError"], "")

        def series(query):
            r = self.get("query?query=" + urllib.parse.quote(query))
            return r["data"]["result"] if r and r["status"] == "success" and r["data"]["result"] else None

        volts = self.until(lambda: series('kestrano_battery_volts{address="0",kind="fx"}'))
        self.assertGreater(float(volts[0]["value"][1]), 20)
        records = self.until(lambda: series('kestrano_records_total{address="A"}'))
        self.assertGreaterEqual(float(records[0]["value"][1]), 90)
        links = self.until(lambda: series('kestrano_link_up'))
        self.assertEqual({r["metric"]["link"]: r["value"][1] for r in links}, {"stargate": "1", "mqtt": "0"})


class LivePrometheusTest(PrometheusTest):
    """Prometheus scrapes the real kestrano, fed by the simulator."""

    def serve(self):
        return LiveProgram(token=TOKEN)

    def test_scrapes_the_metrics(self):
        def series(query):
            r = self.get("query?query=" + urllib.parse.quote(query))
            return r["data"]["result"] if r and r["status"] == "success" and r["data"]["result"] else None

        volts = self.until(lambda: series('kestrano_battery_voltage_volts{address="A",kind="mx"}'))
        self.assertGreater(float(volts[0]["value"][1]), 10)
        self.until(lambda: series('kestrano_inverter_voltage_volts{address="0",kind="fx"}'))
        # The counter grows between scrapes.
        grown = self.until(lambda: series('increase(kestrano_records_total{address="A"}[10s]) > 0'))
        self.assertGreater(float(grown[0]["value"][1]), 0)
        links = self.until(lambda: series("kestrano_link_up"))
        self.assertEqual({r["metric"]["link"]: r["value"][1] for r in links}, {"stargate": "0", "mqtt": "0"})
        targets = self.get("targets")["data"]["activeTargets"]
        self.assertEqual((targets[0]["health"], targets[0]["lastError"]), ("up", ""))


if __name__ == "__main__":
    unittest.main()
