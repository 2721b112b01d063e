"""The dashboard's pages in a real, headless Chromium over the fake data."""
import json
import os
import re
import shutil
import tempfile
import unittest
import urllib.error
import urllib.parse
import urllib.request

from webfake import FakeServer, LiveProgram, screenshot_dir

try:
    from selenium import webdriver
    from selenium.common.exceptions import StaleElementReferenceException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:  # pragma: no cover
    webdriver = None

CHROMIUM = shutil.which("chromium")
DRIVER = shutil.which("chromedriver")

# Counts the pixels a page's canvases have drawn on.
DRAWN_PIXELS = """
let n = 0;
for (const c of document.querySelectorAll(arguments[0] + ' canvas')) {
  if (!c.width || !c.height) continue;
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  for (let i = 3; i < d.length; i += 4) if (d[i] !== 0) n++;
}
return n;
"""


NO_BROWSER = webdriver is None or not CHROMIUM or not DRIVER


class BrowserBase(unittest.TestCase):
    def start(self, *args, browser_args=()):
        self.open_browser(FakeServer(*args), browser_args)

    def open_browser(self, server, browser_args=()):
        self.server = server
        self.addCleanup(self.server.stop)
        profile = tempfile.mkdtemp(prefix="kestrano-chromium-")
        self.addCleanup(shutil.rmtree, profile, True)
        opts = webdriver.ChromeOptions()
        opts.binary_location = CHROMIUM
        opts.add_argument("--headless")
        if os.geteuid() == 0:
            opts.add_argument("--no-sandbox")
        for a in ("--disable-gpu", "--disable-background-networking", "--disable-component-update",
                  "--disable-sync", "--no-first-run", "--disable-dev-shm-usage",
                  "--window-size=1200,900", "--user-data-dir=" + profile, *browser_args):
            opts.add_argument(a)
        self.driver = webdriver.Chrome(service=Service(DRIVER), options=opts)
        self.addCleanup(self.driver.quit)
        # The overview redraws its cards on every poll, so an element found
        # a moment ago may be gone when read: a wait then looks again.
        self.wait = WebDriverWait(self.driver, 15,
                                  ignored_exceptions=(StaleElementReferenceException,))

    def shot(self, name):
        path = os.path.join(screenshot_dir(), name + ".png")
        self.assertTrue(self.driver.save_screenshot(path))
        self.assertGreater(os.path.getsize(path), 1000)

    def text_of(self, css):
        """The text of the first element found, read again when the page
        redrew it in between; the cards are folded, so their rows are read,
        not seen."""
        for _ in range(5):
            cells = self.driver.find_elements(By.CSS_SELECTOR, css)
            try:
                return cells[0].get_attribute("textContent") if cells else None
            except StaleElementReferenceException:
                continue
        return None

    def value(self, address, key):
        return self.text_of('.card[data-address="%s"] dd[data-key="%s"]' % (address, key))

    def flow(self, name):
        return self.text_of('#flow [data-flow="%s"]' % name)

    def api(self, path):
        req = urllib.request.Request(self.server.base + path, headers=getattr(self, "auth", {}))
        with urllib.request.urlopen(req, timeout=5) as r:
            return json.load(r)

    def theme(self, dark):
        self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
            "features": [{"name": "prefers-color-scheme", "value": "dark" if dark else "light"}]})

    def size(self, width, height):
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 600})

    def looks(self, name, ready):
        """The page at the phone's and the desktop's size, light and dark:
        nothing wider than the window (at 360 px too), a screenshot of each."""
        for width, height in ((360, 780), (390, 844), (1440, 900)):
            self.size(width, height)
            for dark in (False, True):
                self.theme(dark)
                self.wait.until(lambda _: ready())
                # A phone's browser widens its layout to what overflows, so
                # the window's own width is the measure, not innerWidth alone.
                wide, inner = self.driver.execute_script(
                    "return [document.documentElement.scrollWidth, innerWidth];")
                self.assertLessEqual(wide, inner, "%s at %d px" % (name, width))
                self.assertEqual(inner, width, "%s at %d px" % (name, width))
                if width != 360:
                    self.shot("%s-%dx%d-%s" % (name, width, height, "dark" if dark else "light"))
        self.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
        self.theme(False)

    def csv(self, table):
        """The rows of a table's CSV download, as its link carries them."""
        import csv
        import io
        href = self.driver.find_element(By.ID, table + "-csv").get_attribute("href")
        prefix = "data:text/csv;charset=utf-8,"
        self.assertTrue(href.startswith(prefix), href[:40])
        return list(csv.reader(io.StringIO(urllib.parse.unquote(href[len(prefix):]), newline="")))

    def no_errors(self):
        errors = [e for e in self.driver.get_log("browser") if e.get("level") == "SEVERE"]
        self.maxDiff = None
        self.assertEqual(errors, [])



@unittest.skipIf(NO_BROWSER, "chromium, chromedriver or selenium missing")
class BrowserTest(BrowserBase):
    def test_pages(self):
        self.start()
        d = self.driver
        d.get(self.server.base + "/")
        self.wait.until(lambda _: self.value("0", "battery"))
        first = self.value("0", "battery")
        self.assertRegex(first, r"^\d+(\.\d+)? V$")
        self.assertEqual(self.value("A", "mode"), "Bulk")
        self.assertTrue(self.value("A", "charge").endswith(" kWh"))
        self.assertIn("StarGate up", d.find_element(By.ID, "link-stargate").text)
        self.assertIn("MQTT down", d.find_element(By.ID, "link-mqtt").text)
        # The fake moves on every half second; the page follows.
        self.wait.until(lambda _: self.value("0", "battery") not in (None, first))
        self.shot("web-overview")

        # The drawing's watts are the readings' (the fake holds them still):
        # 780 W of panels, 750.5 W charging, 480 W inverted, 120 W bought,
        # 600 W of loads; no FLEXnet DC, so no state of charge.
        devices = {x["address"]: {r["key"]: r["value"] for r in x["live"]}
                   for x in self.api("/api/devices")["devices"]}
        fx, mx = devices["0"], devices["A"]
        watts = lambda text: int(re.sub(r"[^0-9]", "", text.split(" W")[0]))
        expect = {"pv": mx["panel_watts"], "cc": mx["charger_watts"],
                  "inverter": fx["inverter_watts"] - fx["charger_watts"], "grid": fx["line_watts"],
                  "loads": fx["inverter_watts"] + fx["line_watts"] - fx["charger_watts"]}
        for name, v in expect.items():
            self.assertEqual(watts(self.flow(name)), int(abs(v) + 0.5), name)
        self.assertTrue(self.flow("grid").endswith(" in"))
        self.assertIsNone(self.flow("soc"))
        self.assertEqual(self.flow("volts"), "%.1f V" % mx["battery_volts"])  # a controller measures it
        # Today's and the month's figures as the system's answer gives them.
        totals = self.api("/api/system")
        self.wait.until(lambda _: d.find_elements(By.CSS_SELECTOR, '#today dd[data-key="production"]'))
        for period in ("today", "month"):
            for key in ("production", "consumption"):
                cell = d.find_element(By.CSS_SELECTOR, '#%s dd[data-key="%s"]' % (period, key))
                self.assertEqual(float(cell.text.split()[0].replace(",", "")),
                                 round(totals[period][key], 2), period + " " + key)
        # The grid's import and export apart, for the month and each day of
        # the week, as the answer gives them.
        for key in ("gridImport", "gridExport"):
            cell = d.find_element(By.CSS_SELECTOR, '#month dd[data-key="%s"]' % key)
            self.assertEqual(float(cell.text.split()[0].replace(",", "")), round(totals["month"][key], 2), key)
        self.assertEqual(len(d.find_elements(By.CSS_SELECTOR, "#week .day")), 7)
        for day, want in zip(d.find_elements(By.CSS_SELECTOR, "#week .day"), totals["days"]):
            bars = {b.get_attribute("data-key"): b.get_attribute("title")
                    for b in day.find_elements(By.CSS_SELECTOR, ".vbar")}
            self.assertEqual(list(bars), ["production", "consumption", "gridImport", "gridExport"])
            for key in ("gridImport", "gridExport"):
                # Shown to hundredths: 2.125 may read as either neighbour.
                self.assertAlmostEqual(float(bars[key].split()[-2].replace(",", "")), want[key],
                                       delta=0.0051, msg=key)
        self.assertTrue(d.find_element(By.CSS_SELECTOR, '#week-legend [data-key="gridExport"]').is_displayed())
        # The banner names the link that is down, and nothing else.
        banner = d.find_element(By.ID, "banner")
        self.assertTrue(banner.is_displayed())
        # Since when, as the program saw it, not as the page did.
        self.assertEqual(banner.text, "MQTT link down since 09:58: MQTT broker refused the login")
        # A folded card opens to its rows and stays open across the refreshes.
        self.wait.until(lambda _: d.find_element(By.CSS_SELECTOR, '.card[data-address="A"] summary').click() or True)
        self.wait.until(lambda _: d.find_element(By.CSS_SELECTOR, '.card[data-address="A"] dd[data-key="mode"]').is_displayed())
        tick = self.text_of('.card[data-address="0"] .when')
        self.wait.until(lambda _: self.text_of('.card[data-address="0"] .when') != tick)
        self.wait.until(lambda _: d.find_element(By.CSS_SELECTOR, '.card[data-address="A"]').get_attribute("open"))
        self.looks("web-overview", lambda: self.flow("pv"))

        d.get(self.server.base + "/device.html?address=A")
        self.wait.until(lambda _: d.execute_script(DRAWN_PIXELS, "#chart") > 500)
        self.assertEqual(d.find_element(By.ID, "title").text, "MX A")
        self.assertIn("log.csv?date=", d.find_element(By.ID, "csv-link").get_attribute("href"))
        # A prior day the log has.
        d.execute_script("document.getElementById('prior-date').value = '2026-12-21';")
        d.find_element(By.CSS_SELECTOR, "#prior-form button").click()
        self.wait.until(lambda _: d.execute_script(DRAWN_PIXELS, "#prior-chart") > 500)
        self.shot("web-device")
        # Amps and volts each on an axis of their own: one chart a unit.
        units = [c.get_attribute("data-unit") for c in d.find_elements(By.CSS_SELECTOR, "#chart .chart")]
        self.assertEqual(units, ["A", "V"])
        # The hover readout: the time and each series' value there.
        from selenium.webdriver.common.action_chains import ActionChains
        plot = d.find_elements(By.CSS_SELECTOR, "#prior-chart .chart")[1]
        ActionChains(d).move_to_element(plot).perform()
        readout = lambda: plot.find_element(By.XPATH, "following-sibling::div[@class='legend']").text
        self.wait.until(lambda _: re.search(r"Battery voltage \(V\): \d", readout()))
        # A zoom dragged in one chart is the zoom of the other.
        hours = lambda c: [e.text for e in c.find_elements(By.CSS_SELECTOR, ".dygraph-axis-label-x")]
        amps = d.find_elements(By.CSS_SELECTOR, "#prior-chart .chart")[0]
        before = hours(plot)
        ActionChains(d).move_to_element_with_offset(amps, -amps.size["width"] // 4, 0).click_and_hold() \
            .move_by_offset(amps.size["width"] // 6, 0).release().perform()
        self.wait.until(lambda _: hours(amps) != before and hours(plot) == hours(amps))
        self.looks("web-device", lambda: d.execute_script(DRAWN_PIXELS, "#prior-chart") > 500)
        # A day asked for in the address is shown at once.
        d.get(self.server.base + "/device.html?address=A&date=2026-12-21")
        self.wait.until(lambda _: d.execute_script(DRAWN_PIXELS, "#prior-chart") > 500)
        self.assertIn("date=2026-12-21", d.find_element(By.ID, "csv-link").get_attribute("href"))

        d.get(self.server.base + "/history.html?address=A")
        self.wait.until(lambda _: len(d.find_elements(By.CSS_SELECTOR, "#days tbody tr")) == 21)
        rows = d.find_elements(By.CSS_SELECTOR, "#days tbody tr")
        self.assertTrue(rows[0].text.startswith("2026-12-21"))
        self.assertTrue(rows[-1].text.startswith("2026-12-01"))
        self.wait.until(lambda _: len(d.find_elements(By.CSS_SELECTOR, "#months tbody tr")) == 2)
        d.execute_script("document.getElementById('average-month').value = '2026-11';")
        d.find_element(By.CSS_SELECTOR, "#average-form button").click()
        self.wait.until(lambda _: d.execute_script(DRAWN_PIXELS, "#average-chart") > 500)
        # The average day as a table: a row a minute of the answer, a column a
        # series with its unit, the values as the answer gives them.
        average = self.api("/api/devices/A/average?month=2026-11")
        rows = self.csv("average-chart")
        self.assertEqual(rows[0], ["Time"] + ["%s (%s)" % (x["label"], x["unit"]) for x in average["series"]])
        times = sorted({p[0] for x in average["series"] for p in x["points"]})
        self.assertEqual(len(rows) - 1, len(times))
        hhmmss = lambda t: "%02d:%02d:%02d" % (t // 3600, t // 60 % 60, t % 60)
        by_time = {r[0]: r[1:] for r in rows[1:]}
        for i, x in enumerate(average["series"]):
            for t, v in x["points"]:
                self.assertEqual(float(by_time[hhmmss(int(t))][i]), v)
        self.assertTrue(d.find_element(By.ID, "average-chart-csv").get_attribute("download")
                        .startswith("average-day-A-2026-11"))
        self.shot("web-history")
        # A day opens its chart; the months sum to their year; a table's CSV
        # is its numbers as the answer gives them.
        link = d.find_element(By.CSS_SELECTOR, "#days tbody tr:first-child a")
        self.assertTrue(link.get_attribute("href").endswith("/device.html?address=A&date=2026-12-21"))
        self.assertEqual(self.csv("days")[:2], [["Day", "PV energy (kWh)", "Charger energy (kWh)"],
                                                ["2026-12-21", "10.75", "10.5"]])
        self.assertEqual(self.csv("years")[1][:4], ["2026", "2", "161", "155.75"])
        self.assertEqual(len(d.find_elements(By.CSS_SELECTOR, "#year-chart .day")), 12)
        self.looks("web-history", lambda: len(d.find_elements(By.CSS_SELECTOR, "#days tbody tr")) == 21)
        # The average day and its CSV link, further down.
        for width, height in ((390, 844), (1440, 900)):
            self.size(width, height)
            for dark in (False, True):
                self.theme(dark)
                d.execute_script("document.getElementById('average-chart-csv').scrollIntoView();")
                self.wait.until(lambda _: d.execute_script(DRAWN_PIXELS, "#average-chart") > 500)
                self.shot("web-history-average-%dx%d-%s" % (width, height, "dark" if dark else "light"))
        self.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
        self.theme(False)

        d.get(self.server.base + "/system.html")
        self.wait.until(lambda _: len(d.find_elements(By.CSS_SELECTOR, "#days tbody tr")) == 22)
        history = self.api("/api/system/history")
        days = self.csv("days")
        self.assertEqual(days[0], ["Day", "Production (kWh)", "Consumption (kWh)", "Grid import (kWh)",
                                   "Grid export (kWh)", "Grid net (kWh)"])
        for row, want in zip(days[1:], history["days"]):
            self.assertEqual(row[0], want["period"])
            self.assertEqual(float(row[1]), want["production"])
            self.assertEqual(float(row[2]), want["consumption"])
            self.assertEqual(float(row[3]), want["gridImport"])
            self.assertEqual(float(row[4]), want["gridExport"])
        links = d.find_elements(By.CSS_SELECTOR, "#days tbody tr:nth-child(2) a")
        self.assertEqual([a.get_attribute("href").split("?")[1] for a in links],
                         ["address=0&date=2026-12-21", "address=A&date=2026-12-21"])
        self.assertEqual(self.csv("months")[1:], [["2026-12", "60.25"], ["2026-11", "95.5"]])
        self.assertEqual(self.csv("years")[1:], [["2026", "2", "155.75"]])
        bars = d.find_elements(By.CSS_SELECTOR, "#year-chart .day")
        self.assertEqual([b.get_attribute("data-period") for b in bars][10:], ["2026-11", "2026-12"])
        self.shot("web-system")
        self.looks("web-system", lambda: len(d.find_elements(By.CSS_SELECTOR, "#days tbody tr")) == 22)
        # No page broke the content security policy or threw.
        self.no_errors()

    def test_overview_is_light_on_the_network(self):
        """Its first load is small, and it asks at most once a second."""
        self.start()
        d = self.driver
        d.get(self.server.base + "/")
        self.wait.until(lambda _: self.flow("pv"))
        d.execute_script("performance.setResourceTimingBufferSize(1000);")
        import time
        time.sleep(10)
        entries = d.execute_script(
            "return performance.getEntriesByType('navigation').concat(performance.getEntriesByType('resource'))"
            ".map(e => [e.name, e.transferSize, e.startTime]);")
        first = [e for e in entries if e[2] < 1500]
        total = sum(e[1] for e in first)
        self.assertGreater(total, 5000)  # the page and its scripts were counted
        self.assertLess(total, 200 * 1024, first)
        self.assertFalse([e for e in entries if "dygraph" in e[0]])
        api = sorted(e[2] for e in entries if "/api/" in e[0])
        # Over ten seconds, one request a second at the most (a timer's
        # jitter aside), the system's totals among them.
        self.assertGreater(len(api), 8)
        self.assertTrue([e for e in entries if "/api/system" in e[0]])
        gaps = [b - a for a, b in zip(api, api[1:])]
        self.assertGreater(min(gaps), 900, api)
        self.no_errors()

    def test_a_foreign_name_resolving_to_this_machine_reads_nothing(self):
        # DNS rebinding: a page of another site whose name now points here.
        self.start(browser_args=("--host-resolver-rules=MAP rebound.example 127.0.0.1",))
        d = self.driver
        d.get("http://rebound.example:%d/" % self.server.port)
        self.wait.until(lambda _: "AllowedHosts" in d.page_source)
        self.assertEqual(d.find_elements(By.CSS_SELECTOR, ".card"), [])
        status = d.execute_script(
            "const r = await fetch('/api/devices'); return [r.status, await r.text()];")
        self.assertEqual(status[0], 403)
        self.assertNotIn("battery", status[1])
        # The machine's own name still works.
        d.get("http://localhost:%d/" % self.server.port)
        self.wait.until(lambda _: self.value("0", "battery"))

    def test_banner_names_a_silent_device(self):
        self.start("--silent", "A", "--stargate-failing")
        d = self.driver
        d.get(self.server.base + "/")
        banner = d.find_element(By.ID, "banner")
        self.wait.until(lambda _: banner.is_displayed() and "silent" in banner.text)
        # Each moment as the program gives it: the day before's with its date.
        self.assertEqual(banner.text.splitlines(), [
            "MX A is silent: No record from this device since 2026-12-21 23:58:00",
            "StarGate sessions failing since 2026-12-21 23:50: unable to connect to 192.168.1.20.",
            "MQTT link down since 09:58: MQTT broker refused the login",
        ])  # FX 0 speaks
        self.assertEqual(d.find_element(By.ID, "link-stargate").text, "StarGate down")
        self.wait.until(lambda _: d.find_elements(By.CSS_SELECTOR, '#week .vbar'))
        for width, height in ((390, 844), (1440, 900)):
            self.size(width, height)
            for dark in (False, True):
                self.theme(dark)
                self.assertLessEqual(*d.execute_script(
                    "return [document.documentElement.scrollWidth, innerWidth];"))
                self.shot("web-overview-silent-%dx%d-%s" % (width, height, "dark" if dark else "light"))
        self.no_errors()

    def test_an_inverters_history_keeps_its_columns(self):
        """Import and export are columns of the inverter's days; a day closed
        with the net alone leaves them empty, the rest of its row in place."""
        self.start("--unsplit", "18")
        d = self.driver
        d.get(self.server.base + "/history.html?address=0")
        self.wait.until(lambda _: len(d.find_elements(By.CSS_SELECTOR, "#days tbody tr")) == 21)
        rows = self.csv("days")
        self.assertEqual(rows[0], ["Day", "Charger energy (kWh)", "Line energy (kWh)", "Inverter energy (kWh)",
                                   "Grid import (kWh)", "Grid export (kWh)"])
        by_day = {r[0]: r[1:] for r in rows[1:]}
        self.assertEqual(by_day["2026-12-19"], ["0", "2.375", "4.75", "4.75", "2.375"])
        self.assertEqual(by_day["2026-12-18"], ["0", "2.25", "4.5", "", ""])
        cells = d.find_elements(By.CSS_SELECTOR, "#days tbody tr:nth-child(4) td")
        self.assertEqual([c.text for c in cells[:6]], ["2026-12-18", "0", "2.25", "4.5", "-", "-"])
        self.assertTrue(cells[6].find_elements(By.CSS_SELECTOR, ".bar"))
        self.no_errors()

    def test_login_with_token(self):
        self.start("--token", "br0wser-token-of-the-test")
        d = self.driver
        d.get(self.server.base + "/")
        self.wait.until(lambda _: d.current_url.endswith("/login"))
        self.looks("web-login", lambda: d.find_elements(By.ID, "token"))
        d.find_element(By.ID, "token").send_keys("wrong")
        d.find_element(By.CSS_SELECTOR, "form.login button").click()
        self.wait.until(lambda _: "not the right one" in d.page_source)
        d.find_element(By.ID, "token").send_keys("br0wser-token-of-the-test")
        d.find_element(By.CSS_SELECTOR, "form.login button").click()
        self.wait.until(lambda _: self.value("0", "battery"))
        self.shot("web-login-done")
        cookie = d.get_cookie("kestrano_session")
        self.assertTrue(cookie["httpOnly"])
        self.assertNotIn("br0wser-token-of-the-test", cookie["value"])
        self.assertIn("expiry", cookie)  # a lifetime, not a cookie for ever
        # Logging out ends the session on the server, not only in the browser.
        d.find_element(By.CSS_SELECTOR, "form.logout button").click()
        self.wait.until(lambda _: d.current_url.endswith("/login"))
        self.assertIsNone(d.get_cookie("kestrano_session"))
        req = urllib.request.Request(self.server.base + "/api/devices",
                                     headers={"Cookie": "kestrano_session=" + cookie["value"]})
        with self.assertRaises(urllib.error.HTTPError) as e:
            urllib.request.urlopen(req, timeout=5)
        self.assertEqual(e.exception.code, 401)

    def login(self, token):
        d = self.driver
        d.get(self.server.base + "/login")
        d.find_element(By.ID, "token").send_keys(token)
        d.find_element(By.CSS_SELECTOR, "form.login button").click()
        self.wait.until(lambda _: self.value("0", "battery"))

    def test_commands_ask_first_then_show_the_outcome(self):
        self.start("--token", "br0wser-token-of-the-test", "--control")
        d = self.driver
        self.login("br0wser-token-of-the-test")
        d.get(self.server.base + "/device.html?address=0")
        section = d.find_element(By.ID, "commands")
        self.wait.until(lambda _: section.is_displayed())
        # The rows of buttons fit a phone's width.
        self.looks("web-device-commands", section.is_displayed)
        words = [b.get_attribute("data-command")
                 for b in section.find_elements(By.CSS_SELECTOR, "button[data-command]")]
        self.assertEqual(words, ["on", "search", "off", "use", "drop", "aux-on", "aux-off"])
        dialog = d.find_element(By.ID, "command-confirm")
        outcome = d.find_element(By.ID, "command-outcome")

        # Asked, then cancelled: nothing is sent.
        section.find_element(By.CSS_SELECTOR, 'button[data-command="drop"]').click()
        self.wait.until(lambda _: dialog.is_displayed())
        self.assertEqual(d.find_element(By.ID, "command-question").text,
                         'Send "AC input drop" to FX 0?')
        self.shot("web-device-command-confirm")
        d.find_element(By.ID, "command-cancel").click()
        self.wait.until(lambda _: not dialog.is_displayed())
        self.assertEqual(outcome.text, "")

        # Asked, then sent: waits, then the outcome.
        section.find_element(By.CSS_SELECTOR, 'button[data-command="off"]').click()
        self.wait.until(lambda _: dialog.is_displayed())
        d.find_element(By.ID, "command-send").click()
        self.wait.until(lambda _: "waiting" in outcome.text)
        self.wait.until(lambda _: outcome.text == "Inverter off: confirmed")
        self.assertEqual(outcome.get_attribute("class"), "ok")
        self.shot("web-device-command-done")
        # Held while it waited, the buttons are back for the next one.
        self.assertTrue(all(b.is_enabled() for b in
                            section.find_elements(By.CSS_SELECTOR, "button[data-command]")))

        # An MX offers none.
        d.get(self.server.base + "/device.html?address=A")
        self.wait.until(lambda _: d.find_element(By.ID, "title").text == "MX A")
        self.assertFalse(d.find_element(By.ID, "commands").is_displayed())
        self.no_errors()

    def test_no_commands_without_control(self):
        self.start("--token", "br0wser-token-of-the-test")
        d = self.driver
        self.login("br0wser-token-of-the-test")
        d.get(self.server.base + "/device.html?address=0")
        self.wait.until(lambda _: d.find_element(By.ID, "title").text.startswith("FX"))
        self.assertFalse(d.find_element(By.ID, "commands").is_displayed())
        self.no_errors()


@unittest.skipIf(NO_BROWSER, "chromium, chromedriver or selenium missing")
class LiveBrowserTest(BrowserBase):
    """The same pages over the real kestrano fed by the simulator."""

    def test_pages(self):
        program = LiveProgram()
        self.open_browser(program)
        d = self.driver
        d.get(program.base + "/")
        self.wait.until(lambda _: self.value("A", "battery_volts") and self.value("0", "battery_volts"))
        # Each value to the decimals its record gives.
        self.assertRegex(self.value("A", "battery_volts"), r"^\d+\.\d V$")
        self.assertRegex(self.value("0", "inverter_volts"), r"^\d+ V$")
        self.assertRegex(self.value("A", "charger_kwh"), r"^\d+\.\d{3} kWh$")
        self.assertIn("StarGate off", d.find_element(By.ID, "link-stargate").text)
        when = lambda: self.text_of('.card[data-address="A"] .when')
        first = when()
        self.assertRegex(first, r"^last record \d\d:\d\d:\d\d$")
        # Records keep coming: the time of the last one moves on the page.
        self.wait.until(lambda _: when() != first)
        self.shot("web-live-overview")
        # With a FLEXnet DC the battery shows its state of charge, and the
        # drawing's numbers follow the answer of the same second.
        def same_as_api():
            before = self.api("/api/devices")
            shown = {n: self.flow(n) for n in ("soc", "pv", "cc")}
            after = self.api("/api/devices")
            if before != after:
                return False
            dev = {x["kind"]: {r["key"]: r["value"] for r in x["live"]} for x in after["devices"]}
            return (shown["soc"] == "%d %%" % dev["dc"]["soc"]
                    and shown["pv"] == "%s W" % format(int(abs(dev["mx"]["panel_watts"]) + 0.5), ",")
                    and shown["cc"] == "%s W" % format(int(abs(dev["mx"]["charger_watts"]) + 0.5), ","))
        self.wait.until(lambda _: same_as_api())
        self.looks("web-live-overview", lambda: self.flow("soc"))

        # The FLEXnet DC's day: state of charge, volts and amps each on its own axis.
        d.get(program.base + "/device.html?address=b")
        self.wait.until(lambda _: d.execute_script(DRAWN_PIXELS, "#chart") > 500)
        units = [c.get_attribute("data-unit") for c in d.find_elements(By.CSS_SELECTOR, "#chart .chart")]
        self.assertEqual(len(units), len(set(units)))
        self.assertTrue({"%", "V", "A"} <= set(units), units)
        self.shot("web-live-dc")
        self.looks("web-live-dc", lambda: d.execute_script(DRAWN_PIXELS, "#chart") > 500)

        d.get(program.base + "/device.html?address=A")
        self.wait.until(lambda _: d.execute_script(DRAWN_PIXELS, "#chart") > 500)
        # An old MATE's MX record tells an MX60 from a FLEXmax by nothing.
        self.assertEqual(d.find_element(By.ID, "title").text, "MX/FLEXmax A")
        prior = program.day(program.prior[0])
        d.execute_script("document.getElementById('prior-date').value = arguments[0];", prior)
        d.find_element(By.CSS_SELECTOR, "#prior-form button").click()
        self.wait.until(lambda _: d.execute_script(DRAWN_PIXELS, "#prior-chart") > 500)
        self.shot("web-live-device")

        d.get(program.base + "/history.html?address=A")
        self.wait.until(lambda _: len(d.find_elements(By.CSS_SELECTOR, "#days tbody tr")) == 6)
        rows = d.find_elements(By.CSS_SELECTOR, "#days tbody tr")
        self.assertEqual([r.text.split()[0] for r in rows],
                         [program.day(program.today)] + [program.day(x) for x in program.prior])
        self.wait.until(lambda _: len(d.find_elements(By.CSS_SELECTOR, "#months tbody tr")) == 1)
        month = program.last_month.strftime("%Y-%m")
        d.execute_script("document.getElementById('average-month').value = arguments[0];", month)
        d.find_element(By.CSS_SELECTOR, "#average-form button").click()
        self.wait.until(lambda _: d.execute_script(DRAWN_PIXELS, "#average-chart") > 500)
        self.shot("web-live-history")
        self.no_errors()


if __name__ == "__main__":
    unittest.main()
