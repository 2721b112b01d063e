"""Commands to an FX through the real program and the simulated MATE's ear:
`kestrano command` over the folder's socket, the letters in the listen
window, the FX's answer in its next records."""

import json
import os
import stat
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

from e2e_test import KESTRANO, SIM, Broker, Run, crlf, free_port, serial_ini

TOKEN = "e2e-command-token-0123"


class EarSimulator:
    """The simulator with what it heard kept (its stderr)."""

    def __init__(self, *args):
        self.err = tempfile.TemporaryFile(mode="w+")
        self.proc = subprocess.Popen([SIM, "--pty", "--fx", "1", "--mx", "A", *args],
                                     stdout=subprocess.PIPE, stderr=self.err, text=True)
        self.path = self.proc.stdout.readline().strip()
        if not self.path.startswith("/dev/"):
            raise AssertionError("simulator gave no pty: %r" % self.path)

    def heard(self):
        self.err.seek(0)
        return self.err.read()

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=15)
        self.proc.stdout.close()


def command(run, *words):
    return subprocess.run([KESTRANO, "command", *words, "--app-dir", run.dir],
                          capture_output=True, text=True, timeout=120)


class Dashboard:
    """The program's web dashboard, asked as a page or a script would."""

    def __init__(self, port):
        self.port = port
        self.base = "http://127.0.0.1:%d" % port

    def ask(self, method, path, body=None, token=TOKEN, origin=True, type="application/json"):
        headers = {"Host": "127.0.0.1:%d" % self.port}
        if token:
            headers["Authorization"] = "Bearer " + token
        if origin is True:
            headers["Origin"] = self.base
        elif origin:
            headers["Origin"] = origin
        if body is not None:
            headers["Content-Type"] = type
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method, headers=headers)
        try:
            with urllib.request.urlopen(req, timeout=60) as r:
                return r.status, json.loads(r.read() or b"null")
        except urllib.error.HTTPError as e:
            text = e.read()
            try:
                return e.code, json.loads(text)
            except ValueError:
                return e.code, text.decode()

    def command(self, address, word, **kw):
        return self.ask("POST", "/api/devices/%s/command" % address, {"command": word}, **kw)

    def device(self, address):
        return self.ask("GET", "/api/devices/" + address)[1]

    def wait(self):
        deadline = time.time() + 20
        while time.time() < deadline:
            try:
                if isinstance(self.device("1"), dict):
                    return
            except OSError:
                pass
            time.sleep(0.2)
        raise AssertionError("no dashboard with FX 1 on port %d" % self.port)


def status(device, key):
    return next(s["value"] for s in device["status"] if s["key"] == key)


class CommandTest(unittest.TestCase):
    def start(self, control, *sim_args, web=False):
        sim = EarSimulator(*sim_args)
        self.addCleanup(sim.stop)
        extra = crlf("[Control]", "Enabled=%d" % (1 if control else 0))
        dashboard = None
        if web:
            dashboard = Dashboard(free_port())
            extra += crlf("[Web]", "Enabled=1", "bind=127.0.0.1", "port=%d" % dashboard.port,
                          "token=" + TOKEN)
        run = Run(serial_ini(sim.path, extra))
        run.dashboard = dashboard
        self.addCleanup(run.cleanup)
        sock = os.path.join(run.dir, ".kestrano.command")
        deadline = time.time() + 20
        while not os.path.exists(sock) and time.time() < deadline:
            time.sleep(0.1)
        self.assertTrue(os.path.exists(sock), "no command socket")
        # Only its owner may open it.
        self.assertEqual(stat.S_IMODE(os.lstat(sock).st_mode), 0o600)
        # A few seconds of records, so that the FX is known.
        time.sleep(3)
        if dashboard:
            dashboard.wait()
        return sim, run

    def finish(self, run):
        self.assertEqual(run.stop(0), 0)
        return run.out

    def test_a_command_from_the_command_line_is_taken_and_confirmed(self):
        sim, run = self.start(True)
        done = command(run, "1", "drop")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, "FX 1 drop: confirmed\n")
        aux = command(run, "1", "aux-on")
        self.assertEqual(aux.returncode, 0, aux.stderr)
        # Not an FX: refused before anything is written.
        mx = command(run, "A", "off")
        self.assertEqual(mx.returncode, 2)
        self.assertIn("'A' is not the address of an FX", mx.stderr)
        self.assertEqual(command(run, "1", "reboot").returncode, 2)
        heard = sim.heard()
        self.assertIn("took DD (AC drop)", heard)
        self.assertIn("took ZZ (aux on)", heard)
        self.assertEqual(heard.count("took"), 2, heard)
        self.assertNotIn("ignored", heard)
        out = self.finish(run)
        self.assertIn("Command drop for FX 1 from cli: confirmed", out)
        self.assertIn("Command aux-on for FX 1 from cli: confirmed", out)
        self.assertIn("Command off for FX A from cli: not sent", out)

    def test_with_control_off_nothing_is_written(self):
        sim, run = self.start(False)
        done = command(run, "1", "off")
        self.assertEqual(done.returncode, 2)
        self.assertIn("control is off", done.stderr)
        time.sleep(2)
        self.assertEqual(sim.heard(), "")
        self.assertIn("Command off for FX 1 from cli: not sent: control is off",
                      self.finish(run))

    def test_a_command_outside_the_listen_window_is_not_taken(self):
        # A MATE that hears nothing in time: the letters land outside its
        # window, the records never change, the program says so.
        sim, run = self.start(True, "--window-ms", "0")
        done = command(run, "1", "off")
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertIn("not confirmed within 10 s", done.stderr)
        heard = sim.heard()
        self.assertIn("ignored FF", heard)
        self.assertNotIn("took", heard)
        self.finish(run)

    def test_home_assistant_commands_and_a_retained_one(self):
        broker = Broker()
        self.addCleanup(broker.stop)

        def pub(topic, payload, *flags):
            subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker.port), "-t",
                            topic, "-m", payload, *flags], check=True, timeout=30)

        # Stored before the program connects: replayed to it at every
        # connect, and never acted on.
        pub("kestrano/1/inverter/set", "Off", "-r")
        sim = EarSimulator()
        self.addCleanup(sim.stop)
        run = Run(serial_ini(sim.path, crlf("[Control]", "Enabled=1", "[Mqtt]", "Enabled=1",
                                            "host=127.0.0.1", "port=%d" % broker.port)),
                  clock="2004-03-19 16:04:26@1")
        self.addCleanup(run.cleanup)
        time.sleep(4)
        # As Home Assistant sends it: not retained, the option's text.
        pub("kestrano/1/ac_input/set", "Drop")
        pub("kestrano/1/aux/set", "on")  # not one of the switch's payloads
        deadline = time.time() + 15
        while "took DD" not in sim.heard() and time.time() < deadline:
            time.sleep(0.2)
        time.sleep(6)
        retained = broker.retained()
        heard = sim.heard()
        self.assertIn("took DD (AC drop)", heard)
        self.assertNotIn("FF", heard)
        self.assertEqual(heard.count("took"), 1, heard)
        config = json.loads(retained["homeassistant/select/kestrano_1_inverter/config"])
        self.assertEqual(config["command_topic"], "kestrano/1/inverter/set")
        self.assertIn("homeassistant/switch/kestrano_1_aux/config", retained)
        self.assertEqual(json.loads(retained["kestrano/1/control"])["ac_input"], "Drop")
        out = self.finish(run)
        self.assertIn("Retained MQTT command on kestrano/1/inverter/set ignored", out)
        self.assertIn("Command drop for FX 1 from mqtt: confirmed", out)
        self.assertIn("MQTT command on kestrano/1/aux/set refused", out)
        self.assertNotIn("Command off", out)

    def test_a_command_from_the_web_is_taken_confirmed_and_shown(self):
        sim, run = self.start(True, web=True)
        web = run.dashboard
        before = web.device("1")
        self.assertIs(before["commands"], True)
        self.assertEqual(status(before, "ac_mode"), "AC Use")
        self.assertIs(web.device("A")["commands"], False)
        # Refused before anything reaches the program.
        refusals = [
            (web.command("1", "drop", token=None), 401),
            (web.command("1", "drop", token="not-the-token-at-all"), 401),
            (web.command("1", "drop", origin=False), 403),
            (web.command("1", "drop", origin="http://evil.example"), 403),
            (web.command("A", "drop"), 400),
            (web.command("7", "drop"), 404),
            (web.command("1", "reboot"), 400),
            (web.ask("POST", "/api/devices/1/command", {"command": "drop"},
                     type="text/plain"), 415),
        ]
        for (code, _), want in refusals:
            self.assertEqual(code, want)
        self.assertEqual(sim.heard(), "")

        # While the command waits for its outcome, the dashboard answers
        # everyone else.
        answer = {}
        sender = threading.Thread(target=lambda: answer.update(r=web.command("1", "drop")))
        started = time.time()
        sender.start()
        time.sleep(0.3)
        self.assertEqual(web.ask("GET", "/api/devices")[0], 200)
        served_while_waiting = sender.is_alive()
        sender.join(60)
        self.assertTrue(served_while_waiting, "the command was answered before the outcome")
        code, body = answer["r"]
        self.assertEqual(code, 200, body)
        self.assertEqual(body, {"address": "1", "command": "drop", "outcome": "confirmed",
                                "text": "confirmed"})
        self.assertGreater(time.time() - started, 0.5)
        self.assertIn("took DD (AC drop)", sim.heard())
        # The FX's records since show it.
        self.assertEqual(status(web.device("1"), "ac_mode"), "AC Drop")
        out = self.finish(run)
        self.assertIn("Command drop for FX 1 from web: queued", out)
        self.assertIn("Command drop for FX 1 from web: confirmed", out)
        self.assertEqual(sim.heard().count("took"), 1, sim.heard())

    def test_control_comes_and_goes_with_a_reload(self):
        sim, run = self.start(False, web=True)
        web = run.dashboard
        self.assertIs(web.device("1")["commands"], False)
        code, body = web.command("1", "aux-on")
        self.assertEqual(code, 403)
        self.assertEqual(body["error"], "control is off (Control/Enabled=0)")

        def config(value):
            done = subprocess.run([KESTRANO, "config", "set", "Control/Enabled", value,
                                   "--app-dir", run.dir], capture_output=True, text=True,
                                  timeout=30)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            deadline = time.time() + 10
            while web.device("1")["commands"] is not (value == "1") and time.time() < deadline:
                time.sleep(0.2)
            self.assertIs(web.device("1")["commands"], value == "1")

        config("1")
        code, body = web.command("1", "aux-on")
        self.assertEqual((code, body["outcome"]), (200, "confirmed"), body)
        self.assertIn("took ZZ (aux on)", sim.heard())
        config("0")
        time.sleep(2.5)  # past the web's own limit of one command each 2 s
        self.assertEqual(web.command("1", "aux-off")[0], 403)
        cli = command(run, "1", "aux-off")
        self.assertEqual(cli.returncode, 2)
        self.assertIn("control is off", cli.stderr)
        time.sleep(1)
        self.assertEqual(sim.heard().count("took"), 1, sim.heard())
        self.assertNotIn("XX", sim.heard())
        out = self.finish(run)
        self.assertIn("Command aux-on for FX 1 from web: confirmed", out)
        self.assertIn("Command aux-off for FX 1 from cli: not sent: control is off", out)

    def test_no_program_in_the_folder(self):
        empty = tempfile.mkdtemp(prefix="kestrano-e2e-")
        self.addCleanup(os.rmdir, empty)
        done = subprocess.run([KESTRANO, "command", "1", "on", "--app-dir", empty],
                              capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 2)
        self.assertIn("no Kestrano is running", done.stderr)


if __name__ == "__main__":
    unittest.main()
