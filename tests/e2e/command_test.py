"""Commands to an FX through the real program and the simulated MATE's ear:
`kestrano command` over the folder's socket, the letters in the listen
window, the FX's answer in its next records."""

import json
import os
import stat
import subprocess
import tempfile
import time
import unittest

from e2e_test import KESTRANO, SIM, Broker, Run, crlf, serial_ini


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


class CommandTest(unittest.TestCase):
    def start(self, control, *sim_args):
        sim = EarSimulator(*sim_args)
        self.addCleanup(sim.stop)
        extra = crlf("[Control]", "Enabled=1") if control else ""
        run = Run(serial_ini(sim.path, extra))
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

    def test_no_program_in_the_folder(self):
        empty = tempfile.mkdtemp(prefix="kestrano-e2e-")
        self.addCleanup(os.rmdir, empty)
        done = subprocess.run([KESTRANO, "command", "1", "on", "--app-dir", empty],
                              capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 2)
        self.assertIn("no Kestrano is running", done.stderr)


if __name__ == "__main__":
    unittest.main()
