"""A StarGate that streams text at the real headless service: the journal
gets one line of it a minute and a count of the rest, and the memory the
flood used is given back."""

import os
import socket
import threading
import time
import unittest

from e2e_test import Run, Simulator, crlf, serial_ini

# Resident memory may end this far above what it was before the flood.
GROWTH_BOUND_KB = 3 * 1024


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS for %d" % pid)


class FloodingStargate:
    """A loopback StarGate whose first session streams text, without a
    pause, for `seconds`; later sessions are closed at once."""

    def __init__(self, seconds):
        self.server = socket.socket()
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(4)
        self.port = self.server.getsockname()[1]
        self.seconds = seconds
        self.sent = 0
        self.sessions = 0
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        chunk = b"".join(b"\x1b[2J\x9b31m noise %06d \xff\xfe\r\n" % i for i in range(2000))
        while True:
            try:
                conn, _ = self.server.accept()
            except OSError:
                return
            self.sessions += 1
            with conn:
                if self.sessions > 1:
                    continue
                end = time.monotonic() + self.seconds
                try:
                    while time.monotonic() < end:
                        conn.sendall(chunk)
                        self.sent += len(chunk)
                except OSError:
                    pass

    def stop(self):
        self.server.close()


class StargateFlood(unittest.TestCase):
    def test_a_flooding_stargate_is_limited_and_its_memory_given_back(self):
        sg = FloodingStargate(seconds=20)
        sim = Simulator("--mx", "A", "--date", "2004-03-19", "--start", "10:00:20")
        ini = serial_ini(sim.path, crlf("[Stargate]", "Enabled=1", "host=127.0.0.1",
                                        "port=%d" % sg.port))
        # The MX at "A" publishes in second 30: ten seconds after the start.
        run = Run(ini, clock="2004-03-19 10:00:20")
        try:
            time.sleep(8.0)
            run.assert_alive()
            before = rss_kb(run.proc.pid)
            peak = before
            # The flood, the session's end at its deadline, the minute's end.
            deadline = time.monotonic() + 40.0
            while time.monotonic() < deadline:
                peak = max(peak, rss_kb(run.proc.pid))
                time.sleep(0.5)
            after = rss_kb(run.proc.pid)
            rc = run.stop(after=0)
        finally:
            sim.stop()
            sg.stop()
        try:
            print("\nflood: %d MB sent; VmRSS before %d kB, peak %d kB, after %d kB"
                  % (sg.sent >> 20, before, peak, after))
            self.assertEqual(rc, 0, run.err)
            self.assertGreater(sg.sent, 20 << 20)  # a flood it was
            self.assertEqual(run.out.count("Invalid message:"), 1, run.out[-2000:])
            self.assertRegex(run.out, r"\d+ more lines from the StarGate like "
                                      r"\"Invalid message\" held back")
            # What the flood sent is escaped: no byte of it reaches the output raw.
            self.assertNotIn("\x1b", run.out)
            self.assertNotIn("\ufffd", run.out)
            self.assertIn("\\x1B[2J\\x9B31m noise", run.out)
            self.assertLess(len(run.out.splitlines()), 50, run.out[-2000:])
            if not os.environ.get("KESTRANO_SANITIZED"):
                self.assertLess(after - before, GROWTH_BOUND_KB)
        finally:
            run.cleanup()


if __name__ == "__main__":
    unittest.main()
