"""The dashboard server under many and hostile clients, on loopback: every
well-behaved client is answered while others hold sockets idle, trickle
bytes or guess tokens. Each client address of 127.0.0.0/8 is a client of
its own to the server."""
import asyncio
import unittest

from webfake import FakeServer

TOKEN = "fl00d-token-of-the-test"


async def read_answer(reader, timeout=10):
    """One answer: (status, body)."""
    head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), timeout)
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    length = 0
    for line in lines[1:]:
        if line.lower().startswith("content-length:"):
            length = int(line.split(":", 1)[1])
    body = await asyncio.wait_for(reader.readexactly(length), timeout)
    return status, body


async def connect(port, source="127.0.0.1"):
    return await asyncio.open_connection("127.0.0.1", port, local_addr=(source, 0))


def get(path, host="localhost", extra=""):
    return ("GET %s HTTP/1.1\r\nHost: %s\r\n%s\r\n" % (path, host, extra)).encode()


class FloodTest(unittest.TestCase):
    def setUp(self):
        self.server = FakeServer(*self.args())
        self.port = self.server.port

    def tearDown(self):
        self.server.stop()

    def args(self):
        return []

    def test_200_keep_alive_clients_polling_every_second_are_all_answered(self):
        rounds = 5

        async def client(n):
            reader, writer = await connect(self.port, "127.0.%d.%d" % (n // 200 + 1, n % 200 + 1))
            statuses = []
            try:
                for _ in range(rounds):
                    writer.write(get("/api/devices"))
                    statuses.append((await read_answer(reader))[0])
                    await asyncio.sleep(1)
            finally:
                writer.close()
            return statuses

        async def all_clients():
            return await asyncio.gather(*(client(n) for n in range(200)))

        results = asyncio.run(all_clients())
        self.assertEqual(sum(len(r) for r in results), 200 * rounds)
        self.assertEqual({s for r in results for s in r}, {200})

    def test_200_keep_alive_clients_of_one_address_are_all_answered(self):
        async def client():
            reader, writer = await connect(self.port)
            try:
                out = []
                for _ in range(3):
                    writer.write(get("/api/devices"))
                    out.append((await read_answer(reader))[0])
                    await asyncio.sleep(1)
                return out
            finally:
                writer.close()

        async def all_clients():
            return await asyncio.gather(*(client() for _ in range(200)))

        results = asyncio.run(all_clients())
        self.assertEqual([s for r in results for s in r], [200] * 600)

    def test_a_well_behaved_client_is_answered_while_another_holds_sockets(self):
        async def attack_and_ask():
            hostile = []
            # More idle sockets than the server keeps...
            for _ in range(600):
                try:
                    hostile.append(await connect(self.port))
                except OSError:
                    break
            # ...and some that trickle a request that never ends.
            trickling = []
            for _ in range(40):
                r, w = await connect(self.port)
                w.write(b"GET /favicon.svg HTTP/1.1\r\nX-")
                trickling.append((r, w))

            async def drip():
                for _ in range(6):
                    for _, w in trickling:
                        if not w.is_closing():
                            w.write(b"a")
                    await asyncio.sleep(0.5)

            dripping = asyncio.ensure_future(drip())
            # A browser tab and a scrape from another machine, each a few times.
            statuses = []
            for _ in range(5):
                reader, writer = await connect(self.port, "127.0.0.2")
                for path in ("/api/devices", "/metrics", "/"):
                    writer.write(get(path))
                    statuses.append((await read_answer(reader))[0])
                writer.close()
                await asyncio.sleep(0.3)
            await dripping
            for _, w in hostile + trickling:
                w.close()
            return statuses

        self.assertEqual(asyncio.run(attack_and_ask()), [200] * 15)

    def test_a_foreign_host_is_refused(self):
        async def ask():
            reader, writer = await connect(self.port)
            out = []
            for host in ("evil.example", "evil.example:%d" % self.port,
                         "localhost:%d" % self.port, "127.0.0.1:%d" % self.port):
                writer.write(get("/api/devices", host))
                out.append((await read_answer(reader))[0])
            writer.close()
            return out

        self.assertEqual(asyncio.run(ask()), [403, 403, 200, 200])


class GuessingTest(unittest.TestCase):
    def setUp(self):
        self.server = FakeServer("--token", TOKEN)
        self.port = self.server.port

    def tearDown(self):
        self.server.stop()

    def test_wrong_tokens_lock_out_that_client_only(self):
        def login(token):
            body = "token=" + token
            return ("POST /login HTTP/1.1\r\nHost: localhost\r\nContent-Type: "
                    "application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n%s"
                    % (len(body), body)).encode()

        async def guess():
            reader, writer = await connect(self.port)
            out = []
            for n in range(50):
                writer.write(login("guess-%d" % n))
                out.append((await read_answer(reader))[0])
            writer.write(login(TOKEN))
            right_but_locked = (await read_answer(reader))[0]
            writer.close()
            reader, writer = await connect(self.port, "127.0.0.2")
            writer.write(login(TOKEN))
            elsewhere = (await read_answer(reader))[0]
            writer.write(get("/api/devices", extra="Authorization: Bearer %s\r\n" % TOKEN))
            bearer = (await read_answer(reader))[0]
            writer.close()
            return out, right_but_locked, elsewhere, bearer

        out, locked, elsewhere, bearer = asyncio.run(guess())
        self.assertEqual(out[:5], [401] * 5)
        self.assertEqual(set(out[5:]), {429})
        self.assertEqual(locked, 429)
        self.assertEqual(elsewhere, 303)
        self.assertEqual(bearer, 200)


if __name__ == "__main__":
    unittest.main()
