"""Starts the fake dashboard server on a loopback port the system picks."""
import os
import subprocess
import tempfile
import unittest

FAKE = os.environ.get("KESTRANO_WEB_FAKE", "")
BINARY_DIR = os.environ.get("KESTRANO_BINARY_DIR", tempfile.gettempdir())


def stop_process(proc, grace=5):
    """Asks a child to end, then makes it."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class FakeServer:
    def __init__(self, *args):
        if not FAKE:
            raise unittest.SkipTest("KESTRANO_WEB_FAKE not set")
        self.proc = subprocess.Popen([FAKE, *args], stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().split()
        if len(line) != 2 or line[0] != "port":
            self.stop()
            raise RuntimeError("fake server did not start")
        self.port = int(line[1])
        self.base = "http://127.0.0.1:%d" % self.port

    def stop(self):
        stop_process(self.proc)
        if self.proc.stdout:
            self.proc.stdout.close()


def screenshot_dir():
    d = os.path.join(BINARY_DIR, "screenshots")
    os.makedirs(d, exist_ok=True)
    return d
