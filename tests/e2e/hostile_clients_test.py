"""What any program on the machine, or any web page, can try on the bridge in
hostsim: huge and forged message types, hundreds of idle and trickling
connections while the real clients (node's ws, a page in headless Chromium)
connect, and connections past the limit."""

import concurrent.futures
import os
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest

import hostsim_runner

ARGS = None
UNKNOWN = "Tervanix Bridge: unknown message type from client: "
TOO_MANY = "Tervanix Bridge: too many connections (256); refusing new ones"
REQUEST = (b"GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")


def wait_for_port(port, timeout=120):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=5).close()
            return
        except OSError:
            time.sleep(0.1)
    raise AssertionError(f"nothing listens on {port}")


def receive_exactly(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise AssertionError(f"closed after {len(data)} of {count} bytes")
        data += chunk
    return data


def read_frame(sock):
    head = receive_exactly(sock, 2)
    length = head[1] & 0x7F
    if length == 126:
        length = struct.unpack(">H", receive_exactly(sock, 2))[0]
    elif length == 127:
        length = struct.unpack(">Q", receive_exactly(sock, 8))[0]
    return head[0] & 0x0F, receive_exactly(sock, length)


def text_frame(payload):
    """A masked text frame, as clients send them (mask 0: XOR changes nothing)."""
    if len(payload) < 126:
        header = struct.pack(">BB", 0x81, 0x80 | len(payload))
    elif len(payload) < 65536:
        header = struct.pack(">BBH", 0x81, 0x80 | 126, len(payload))
    else:
        header = struct.pack(">BBQ", 0x81, 0x80 | 127, len(payload))
    return header + b"\0\0\0\0" + payload


def open_websocket(port):
    sock = socket.create_connection(("127.0.0.1", port), timeout=60)
    sock.sendall(REQUEST)
    head = b""
    while not head.endswith(b"\r\n\r\n"):
        head += receive_exactly(sock, 1)
    assert head.startswith(b"HTTP/1.1 101 "), head
    return sock


def connect_all(port, count):
    """`count` connections, made a dozen at a time side by side. One after
    another, each meeting a full backlog would wait a second for its retry;
    all at once, the backlog (16) overflows and the system lets the surplus
    in only on its own retries, seconds later."""
    made = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=12) as pool:
        while len(made) < count:
            wave = min(12, count - len(made))
            made += pool.map(
                lambda _: socket.create_connection(("127.0.0.1", port), timeout=30), range(wave))
            time.sleep(0.1)
    return made


def sanitized(executable):
    with open(executable, "rb") as binary:
        data = binary.read()
    return b"__asan_init" in data or b"__tsan_init" in data


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


def closed_without_a_byte(sock, timeout):
    """True when the server closes `sock` (orderly or by reset) within
    `timeout` having sent nothing."""
    sock.settimeout(timeout)
    try:
        return sock.recv(1) == b""
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def still_open(sock):
    sock.setblocking(False)
    try:
        return sock.recv(1) != b""  # bytes would be a fault of their own
    except BlockingIOError:
        return True
    except OSError:
        return False
    finally:
        sock.setblocking(True)


def loopback_sockets(port):
    """The IPv4 TCP sockets of this network namespace on `port`, as
    (local port, remote port, state, bytes not yet taken by the other end or
    the application): for a listener the connections not yet accepted, for the
    server's end of a connection the bytes not yet read, for a client's end
    the bytes not yet acknowledged."""
    found = []
    with open("/proc/net/tcp") as table:
        next(table)
        for row in table:
            fields = row.split()
            local = int(fields[1].split(":")[1], 16)
            remote = int(fields[2].split(":")[1], 16)
            if port not in (local, remote):
                continue
            tx, rx = (int(part, 16) for part in fields[4].split(":"))
            found.append((local, remote, fields[3], rx if local == port else tx))
    return found


def wait_until_read(port, timeout=60):
    """Waits until the server on `port` has accepted every connection and
    read every byte sent to it."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if sum(pending for _, _, _, pending in loopback_sockets(port)) == 0:
            return
        time.sleep(0.05)
    raise AssertionError(f"bytes still unread on {port}: {loopback_sockets(port)[:10]}")


CLIENT_LINES = ("Tervanix Bridge: client ", UNKNOWN)


def is_client_line(text):
    return text.startswith(CLIENT_LINES) or text.endswith(
        " client log lines left out in the last minute")


def frame_header(first_byte, length):
    """A masked frame's header for a payload of `length` (mask 0)."""
    return struct.pack(">BBQ", first_byte, 0x80 | 127, length) + b"\0\0\0\0"


def finish(sim):
    """Ends hostsim with every chart's last call, so its log is drained."""
    if not ARGS.emulator:
        sim.interrupt()
    return sim.wait(timeout=180)


class HostileClients(unittest.TestCase):
    def test_huge_and_forged_message_types(self):
        port = 47521
        # The host is idle while the client sends (one study call at the
        # start, the last calls when the interval is over), so nothing drains
        # the log queue meanwhile: whatever a line costs stays in memory.
        # A minute: long enough for the sanitizer builds to take 100 MiB.
        sim = hostsim_runner.Hostsim(
            ARGS, ["--interval", "60000", "--duration", "1", "--chart", f"HCMT:port={port}"])
        try:
            wait_for_port(port)
            client = open_websocket(port)
            self.assertEqual(read_frame(client)[0], 1)  # the greeting
            # Natively only (the Wine process is not hostsim's own), and not
            # under a sanitizer, which holds freed memory back on purpose and
            # takes each megabyte so slowly that fewer must do there.
            measure = not ARGS.emulator and not sanitized(ARGS.hostsim)
            count = 100 if measure or ARGS.emulator else 20
            before = resident_kib(sim.process.pid) if measure else None
            client.sendall(text_frame(b'{"type":"x\\r\\nTervanix Bridge: fake line"}'))
            huge = b'{"type":"' + b"y" * (1048576 - 12) + b'"}'
            for _ in range(count):
                client.sendall(text_frame(huge))
            # Handled in order: once the pong is here, so is every line.
            client.sendall(text_frame(b'{"type":"ping"}'))
            opcode, payload = read_frame(client)
            self.assertIn(b'"type":"pong"', payload)
            if before is not None:
                grown = resident_kib(sim.process.pid) - before
                print(f"hostsim grew by {grown} KiB over {count} types of 1 MiB")
                self.assertLess(grown, 20 * 1024)
            client.close()
            self.assertEqual(sim.wait(timeout=180), 0, sim.stderr)
        finally:
            if sim.process.poll() is None:
                sim.process.kill()
                sim.wait()
            print(sim.stderr[-4000:])

        texts = [text for _, _, text in sim.log()]
        unknown = [text for text in texts if text.startswith(UNKNOWN)]
        self.assertEqual(unknown[0], UNKNOWN + "x\\r\\ntervanix bridge: fake line")
        # As many as the minute's budget of client lines leaves room for.
        self.assertTrue(unknown[1:])
        self.assertEqual(unknown[1:], [UNKNOWN + "y" * 200 + "..."] * len(unknown[1:]))
        self.assertFalse([line for line in sim.lines if "fake line" in line and UNKNOWN not in line])

    def test_many_idle_and_trickling_connections_lock_nobody_out(self):
        port = 47522
        arguments = ["--interval", "1000", "--chart", f"HCMC:port={port}"]
        if ARGS.emulator:
            arguments += ["--duration", "60"]
        sim = hostsim_runner.Hostsim(ARGS, arguments)
        peers = []
        sockets = []
        stop_trickle = threading.Event()
        try:
            wait_for_port(port)
            url = f"ws://127.0.0.1:{port}/"
            for kind in ("node", "chromium"):
                peer = subprocess.Popen(
                    ["node", os.path.join(ARGS.peers, "timed_greeting.mjs"), kind, url],
                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
                peers.append(peer)
                self.assertEqual(peer.stdout.readline().strip(), "ready", kind)

            # 234 idle connections and 20 sending their request a byte a
            # second: with the real two, 256, the most the bridge takes.
            idle_count = 234
            opened_at = time.monotonic()
            connections = connect_all(port, idle_count + 20)
            sockets += connections
            idle, trickling = connections[:idle_count], connections[idle_count:]
            # Every one accepted (their lines are mostly left out: clients
            # get a dozen lines a minute).
            wait_until_read(port, timeout=30)
            others = len(idle) + len(trickling)
            print(f"{others} connections made in {time.monotonic() - opened_at:.1f} s")

            def trickle():
                for sent in range(len(REQUEST) - 4):
                    for sock in trickling:
                        try:
                            sock.send(REQUEST[sent:sent + 1])
                        except OSError:
                            pass
                    if stop_trickle.wait(1):
                        return
            threading.Thread(target=trickle, daemon=True).start()

            for peer in peers:
                peer.stdin.write("go\n")
                peer.stdin.flush()
            for kind, peer in zip(("node", "chromium"), peers):
                line = peer.stdout.readline().strip()
                print(f"{kind}: {line} (with {others} others connected)")
                self.assertTrue(line.startswith("greeted "), f"{kind}: {line}")
                # Nominally a few milliseconds; generous for a loaded machine.
                self.assertLess(int(line.split()[1]), 5000, kind)
            # Served long before the deadline freed any place: all still there.
            self.assertLess(time.monotonic() - opened_at, 9)
            closed_early = [i for i, sock in enumerate(idle + trickling) if not still_open(sock)]
            self.assertEqual(closed_early, [])

            # 300 idle ones in all: past the 256th, each is closed at once
            # (or, should the deadline free places first on a slow machine,
            # by its own deadline: without a byte either way).
            refused = connect_all(port, 300 - idle_count)
            sockets += refused
            for number, sock in enumerate(refused):
                self.assertTrue(closed_without_a_byte(sock, 30), f"connection {number} past 254")

            # Ten seconds after they came, those without a handshake are gone,
            # unanswered; the real clients are not.
            for number, sock in enumerate(idle + trickling):
                self.assertTrue(closed_without_a_byte(sock, 30), f"connection {number}")
            stop_trickle.set()
            for peer in peers:
                self.assertIsNone(peer.poll())
        finally:
            stop_trickle.set()
            for sock in sockets:
                sock.close()
            for peer in peers:
                if peer.poll() is None:
                    peer.stdin.close()
                    peer.wait(timeout=60)
            code = finish(sim) if sim.process.poll() is None else sim.process.returncode
        self.assertEqual(code, 0, sim.stderr)
        texts = [text for _, _, text in sim.log()]
        self.assertEqual(texts.count(TOO_MANY), 1, texts[-20:])
        # The connections closed for their deadline leave no line; the probe
        # that found the port (client 1) and the two real clients (the last
        # two numbers) leave one each, as far as the budget of client lines
        # lets them through.
        disconnected = [t for t in texts if t.endswith(" disconnected")]
        real = {f"Tervanix Bridge: client {number} disconnected" for number in (1, 256, 257)}
        self.assertTrue(disconnected)
        self.assertLessEqual(set(disconnected), real)

    def test_a_flood_of_client_lines_leaves_the_bridge_s_own_lines_alone(self):
        port = 47523
        # As above, nothing drains the log while the clients flood it. Under
        # Wine the run ends when the interval does: half a minute.
        arguments = ["--chart", f"HCLF:port={port}"]
        arguments += ["--interval", "30000", "--duration", "1"] if ARGS.emulator else [
            "--interval", "60000"]
        sim = hostsim_runner.Hostsim(ARGS, arguments)
        sockets = []
        try:
            wait_for_port(port)
            flooder = open_websocket(port)
            sockets.append(flooder)
            self.assertEqual(read_frame(flooder)[0], 1)
            # Connections that come and go: two lines each.
            for _ in range(100):
                socket.create_connection(("127.0.0.1", port), timeout=30).close()
            # Past the limit, so that the bridge warns.
            sockets += connect_all(port, 256)
            wait_until_read(port)
            # 20,000 messages of a type the bridge does not know, a line each.
            flooder.sendall(text_frame(b'{"type":"subscribe"}') * 20000)
            flooder.sendall(text_frame(b'{"type":"ping"}'))
            while read_frame(flooder)[0] != 1:
                pass
        finally:
            for sock in sockets:
                sock.close()
            code = finish(sim) if sim.process.poll() is None else sim.process.returncode
        self.assertEqual(code, 0, sim.stderr)
        texts = [text for _, _, text in sim.log()]
        client_lines = [text for text in texts if is_client_line(text)]
        print(f"{len(client_lines)} client lines of {len(texts)}: {client_lines}")
        # The warning posted before the flood is still there...
        self.assertEqual(texts.count(TOO_MANY), 1, texts[-20:])
        # ...and of the clients' lines, natively one minute's budget (12):
        # the run lasts seconds. Under Wine it lasts a minute, which may give
        # a second one.
        self.assertLess(len(client_lines), 30)
        self.assertGreaterEqual(len(client_lines), 12)
        self.assertIn("Tervanix Bridge: WebSocket server stopped", texts)

    def attack_memory(self, port, attack):
        """Runs `attack` (50 connections, 10 under Wine, each given to it
        open and greeted) against hostsim and returns by how many KiB hostsim
        grew, once the server has read every byte (None where that cannot be
        measured)."""
        # Under Wine, which cannot be told to end, a run long enough for
        # fewer connections (nothing is measured there).
        arguments = ["--interval", "1000", "--chart", f"HMEM:port={port}"]
        if ARGS.emulator:
            arguments += ["--duration", "25"]
        sim = hostsim_runner.Hostsim(ARGS, arguments)
        connections = []
        try:
            wait_for_port(port)
            measure = not ARGS.emulator and not sanitized(ARGS.hostsim)
            wait_until_read(port)
            before = resident_kib(sim.process.pid) if measure else None
            for _ in range(10 if ARGS.emulator else 50):
                sock = open_websocket(port)
                self.assertEqual(read_frame(sock)[0], 1)
                connections.append(sock)
            attack(connections)
            wait_until_read(port)
            # The read step and the reaping follow the last read within a pass.
            time.sleep(0.5)
            grown = resident_kib(sim.process.pid) - before if measure else None
            if grown is not None:
                print(f"hostsim grew by {grown} KiB")
        finally:
            for sock in connections:
                sock.close()
            code = finish(sim) if sim.process.poll() is None else sim.process.returncode
        self.assertEqual(code, 0, sim.stderr)
        return grown

    # One connection after another, so that the allocator can reuse what the
    # last one gave back: what stays is what the connections keep. Before,
    # that was 2 MiB a connection for the first attack (101-105 MiB for 50)
    # and 1 MiB for the second.
    def test_a_continuation_past_the_bound_is_refused_at_its_header(self):
        almost = 1048576 - 16

        def attack(connections):
            for number, sock in enumerate(connections):
                sock.sendall(frame_header(0x01, almost) + b"f" * almost)
                # Another MiB announced: the header alone ends the connection.
                sock.sendall(frame_header(0x80, 1048576))
                self.assertTrue(closed_without_a_byte(sock, 30), f"connection {number}")

        grown = self.attack_memory(47524, attack)
        if grown is not None:
            # Nothing is left of closed connections: a few MiB the allocator
            # keeps for the next ones.
            self.assertLess(grown, 16 * 1024)

    def test_an_idle_connection_gives_back_the_room_of_a_large_ping(self):
        almost = 1048576 - 16

        def attack(connections):
            for sock in connections:
                sock.sendall(frame_header(0x89, almost) + b"p" * almost)
                opcode, payload = read_frame(sock)
                self.assertEqual((opcode, len(payload)), (10, almost))
            for number, sock in enumerate(connections):
                self.assertTrue(still_open(sock), f"connection {number}")

        grown = self.attack_memory(47525, attack)
        if grown is not None:
            # 50 idle connections keep at most 64 KiB each (3.2 MiB); the
            # rest is what the allocator keeps of the one being answered.
            self.assertLess(grown, 16 * 1024)

if __name__ == "__main__":
    parser = hostsim_runner.argument_parser()
    parser.add_argument("--peers", required=True, help="tests/peers/ws")
    ARGS = parser.parse_args()
    unittest.main(argv=[sys.argv[0]], verbosity=2)
