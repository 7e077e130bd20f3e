"""What the bridge does with clients that do not keep up, measured with hostsim
(signed in; bench/slow-reader-check.sh sets that up and runs this). Prints
figures, checks nothing: never part of the tests.

  pause     a chart generating 5,000 records a second, a client that reads
            everything and one that stops reading for 6 s and then reads on:
            is the pausing client kept, and does it receive every byte the
            other one received?
  never     a chart generating 20,000 records a second, a client that reads
            everything and one that never reads (small receive buffer): when is
            it dropped, and how much memory does hostsim take meanwhile
            (VmRSS, VmHWM)? A run with the reading client alone first gives the
            memory without the stalled one.
  kept      charts generating 20,000 and 60,000 records a second and a client
            opted in to the sequence that reads everything: after some seconds,
            resumes that ask for the newest broadcasts worth 4 to 16 MiB. Do
            those within the 8 MiB kept replay whole, and are the others
            refused as expired? The largest replay is what the bridge keeps.

Raw sockets, so that nothing between the socket and the count can lose or
reorder a byte. Each chart sizes its records by sequence number, so a gap in
what a client read shows as a gap in the "volume" fields."""

import argparse
import os
import re
import signal
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from output_lines import OutputLines  # noqa: E402

UPGRADE = (b" HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
RECORD = re.compile(rb'"type":"(trade|depth)".*?"volume":(\d+)')
SEQ_TEXT = re.compile(rb'\{"type":"seq","seq":(\d+)\}')
RESUME_TEXT = re.compile(
    rb'\{"type":"(resume|resumeFailed)",(?:"reason":"(\w+)",)?"epoch":"([A-Za-z0-9_-]+)",'
    rb'"seq":(\d+)\}')
# What the bridge counts for each kept broadcast besides its bytes.
KEPT_OVERHEAD = 128
MIB = 1 << 20


def open_client(port, receive_buffer=None, target="/"):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if receive_buffer:
        # Before connect, so the window the kernel offers stays small.
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    sock.connect(("127.0.0.1", port))
    sock.sendall(b"GET " + target.encode() + UPGRADE)
    reply = b""
    while not reply.endswith(b"\r\n\r\n"):
        byte = sock.recv(1)
        if not byte:
            raise RuntimeError("handshake failed")
        reply += byte
    if not reply.startswith(b"HTTP/1.1 101"):
        raise RuntimeError(f"handshake refused: {reply!r}")
    return sock


class Reader:
    """Reads everything after the handshake on a thread of its own, except
    while paused. `stream` holds every byte, in order."""

    def __init__(self, sock, pause_at=None, pause_seconds=0):
        self.sock = sock
        self.stream = bytearray()
        self.ended_by = None
        self.pause_at = pause_at
        self.pause_seconds = pause_seconds
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.start = time.monotonic()
        self.thread.start()

    def _run(self):
        self.sock.settimeout(0.2)
        paused = False
        while True:
            if (not paused and self.pause_at is not None
                    and time.monotonic() - self.start >= self.pause_at):
                paused = True
                time.sleep(self.pause_seconds)
            try:
                data = self.sock.recv(1 << 20)
            except socket.timeout:
                continue
            except OSError as error:
                self.ended_by = f"error {error}"
                return
            if not data:
                self.ended_by = "end of stream"
                return
            self.stream += data

    def join(self, timeout):
        self.thread.join(timeout)


def frame_spans(stream):
    """(opcode, payload, where the frame ends) of every complete server frame."""
    at = 0
    while at + 2 <= len(stream):
        length = stream[at + 1] & 0x7F
        header = 2
        if length == 126:
            length = int.from_bytes(stream[at + 2:at + 4], "big")
            header = 4
        elif length == 127:
            length = int.from_bytes(stream[at + 2:at + 10], "big")
            header = 10
        if at + header + length > len(stream):
            break
        end = at + header + length
        yield stream[at] & 0x0F, bytes(stream[at + header:end]), end
        at = end


def frames(stream):
    """(opcode, payload) of every complete server frame."""
    return [(opcode, payload) for opcode, payload, _ in frame_spans(stream)]


def describe(stream):
    """Messages, records (a trade carries its record's number as its volume, a
    quote's two depth messages both carry it), the records missed between the
    first and the last, and the close code if any."""
    records = []
    messages = 0
    close = None
    for opcode, payload in frames(stream):
        if opcode == 1:
            messages += 1
            match = RECORD.search(payload)
            if match:
                number = int(match.group(2))
                if not records or records[-1] != number:
                    records.append(number)
        elif opcode == 8:
            close = int.from_bytes(payload[:2], "big") if len(payload) >= 2 else 0
    missed = sum(b - a - 1 if b > a else 1 for a, b in zip(records, records[1:]))
    return {"messages": messages, "records": len(records),
            "first": records[0] if records else None, "last": records[-1] if records else None,
            "missed": missed, "close": close}


def memory_kb(pid):
    values = {}
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                name, _, rest = line.partition(":")
                if name in ("VmRSS", "VmHWM"):
                    values[name] = int(rest.split()[0])
    except OSError:
        pass
    return values.get("VmRSS", 0), values.get("VmHWM", 0)


class Host:
    def __init__(self, hostsim, port, rate):
        chart = f"ESZ5:tick=0.25:port={port}:window=no:generate={rate}:sizes=sequence"
        self.process = subprocess.Popen([hostsim, "--chart", chart], stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True, errors="replace",
                                        start_new_session=True)
        self.output = OutputLines(self.process.stdout)
        self.times = {}  # line -> when first seen
        self.wait_for("restored sign in for")
        self.wait_for(f"listening on ws://localhost:{port}/")

    def seen(self, text):
        for line in self.output.lines():
            if text in line:
                return line
        return None

    def wait_for(self, text, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            line = self.seen(text)
            if line:
                return line
            if self.process.poll() is not None:
                break
            time.sleep(0.01)
        raise RuntimeError(f"hostsim never said {text!r}: {self.output.lines()[-10:]}")

    def client_id(self, nth):
        ids = [int(m.group(1)) for line in self.output.lines()
               for m in [re.search(r"client (\d+) connected", line)] if m]
        return ids[nth] if len(ids) > nth else None

    def stop(self):
        self.process.send_signal(signal.SIGINT)
        try:
            self.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.output.join(timeout=10)


def connect(host, port, nth, **reader_args):
    sock = open_client(port, reader_args.pop("receive_buffer", None))
    deadline = time.monotonic() + 10
    while host.client_id(nth) is None and time.monotonic() < deadline:
        time.sleep(0.01)
    return sock, host.client_id(nth)


def pause_check(args):
    host = Host(args.hostsim, args.port, 5000)
    steady_sock, steady_id = connect(host, args.port, 0)
    pausing_sock, pausing_id = connect(host, args.port, 1)
    steady = Reader(steady_sock)
    pausing = Reader(pausing_sock, pause_at=2.0, pause_seconds=6.0)
    # How far behind the pausing client fell (bytes the steady one had and it
    # had not yet read: in the bridge's queue and in the two sockets' buffers),
    # and when it had caught up again.
    most_behind = 0
    caught_up = None
    while time.monotonic() - steady.start < args.pause_run:
        behind = len(steady.stream) - len(pausing.stream)
        most_behind = max(most_behind, behind)
        elapsed = time.monotonic() - pausing.start
        if elapsed > 8.0 and caught_up is None and behind < 256 * 1024:
            caught_up = elapsed
        time.sleep(0.02)
    _, hwm = memory_kb(host.process.pid)
    host.stop()
    steady.join(30)
    pausing.join(30)
    drops = [line for line in host.output.lines() if "dropped client" in line]
    a, b = describe(steady.stream), describe(pausing.stream)
    same = bytes(steady.stream) == bytes(pausing.stream)
    print(f"pause: 5,000 records/s, run {args.pause_run:g} s, client {pausing_id} stops reading "
          f"2 s in for 6 s; client {steady_id} reads all along")
    print(f"  steady  client {steady_id}: {len(steady.stream):,} bytes, {a['messages']:,} messages, "
          f"records {a['first']}..{a['last']}, {a['missed']} missed, close {a['close']}, "
          f"{steady.ended_by}")
    print(f"  pausing client {pausing_id}: {len(pausing.stream):,} bytes, {b['messages']:,} messages, "
          f"records {b['first']}..{b['last']}, {b['missed']} missed, close {b['close']}, "
          f"{pausing.ended_by}")
    print(f"  most behind: {most_behind / 1048576:.1f} MiB; caught up (< 256 KiB behind) "
          + (f"{caught_up - 8.0:.2f} s after it read again" if caught_up else "never")
          + f"; hostsim VmHWM {hwm / 1024:.1f} MiB")
    print(f"  byte-identical streams: {'yes' if same else 'NO'}; drop lines: {drops or 'none'}")
    if not same:
        common = 0
        for x, y in zip(steady.stream, pausing.stream):
            if x != y:
                break
            common += 1
        print(f"  streams agree for the first {common:,} bytes")
    return 0


def never_reads_check(args, with_stalled):
    host = Host(args.hostsim, args.port, 20000)
    reader_sock, reader_id = connect(host, args.port, 0)
    reader = Reader(reader_sock)
    stalled_sock = stalled_id = None
    if with_stalled:
        stalled_sock, stalled_id = connect(host, args.port, 1, receive_buffer=4096)
    start = time.monotonic()
    max_rss = max_hwm = 0
    dropped_at = None
    drop_line = None
    limit = args.never_run
    while time.monotonic() - start < limit:
        rss, hwm = memory_kb(host.process.pid)
        max_rss, max_hwm = max(max_rss, rss), max(max_hwm, hwm)
        if with_stalled and dropped_at is None:
            drop_line = host.seen("dropped client")
            if drop_line:
                dropped_at = time.monotonic() - start
                # Some seconds more: the memory after the drop.
                limit = min(limit, dropped_at + 5)
        time.sleep(0.05)
    rss_end, hwm = memory_kb(host.process.pid)
    max_hwm = max(max_hwm, hwm)
    host.stop()
    reader.join(30)
    r = describe(reader.stream)
    disconnected = [line for line in host.output.lines()
                    if stalled_id is not None and f"client {stalled_id} disconnected" in line]
    label = "never" if with_stalled else "control"
    print(f"{label}: 20,000 records/s, a reading client {reader_id}"
          + (f" and client {stalled_id} that never reads (SO_RCVBUF 4096)" if with_stalled
             else " alone"))
    if with_stalled:
        if dropped_at is None:
            print(f"  NOT dropped within {args.never_run:g} s")
        else:
            print(f"  dropped {dropped_at:.2f} s after it connected: {drop_line.split(': ', 1)[-1]}")
            print(f"  its disconnected line: {'yes' if disconnected else 'no'}")
        try:
            stalled_sock.close()
        except OSError:
            pass
    print(f"  hostsim VmRSS max {max_rss / 1024:.1f} MiB, at the end {rss_end / 1024:.1f} MiB, "
          f"VmHWM {max_hwm / 1024:.1f} MiB")
    print(f"  reading client: {len(reader.stream):,} bytes, {r['messages']:,} messages, "
          f"records {r['first']}..{r['last']}, {r['missed']} missed, close {r['close']}, "
          f"{reader.ended_by}")
    return 0


class Broadcasts:
    """The broadcasts in an opted-in client's stream so far, as (seq, bytes of
    its frames and its seq text), parsed as the stream grows."""

    def __init__(self, reader):
        self.reader = reader
        self.at = 0
        self.pending = 0
        self.sizes = []
        self.epoch = None

    def update(self):
        data = bytes(self.reader.stream[self.at:])
        done = 0
        for opcode, payload, end in frame_spans(data):
            size, done = end - done, end
            seq = SEQ_TEXT.fullmatch(payload) if opcode == 1 else None
            opening = RESUME_TEXT.fullmatch(payload) if opcode == 1 else None
            if seq:
                self.sizes.append((int(seq.group(1)), self.pending + size))
                self.pending = 0
            elif opening:
                self.epoch = opening.group(3).decode()
            else:
                self.pending += size
        self.at += done

    def resume_point(self, budget):
        """The seq to resume after for a replay of the newest broadcasts whose
        kept cost (bytes and the fixed overhead each) is at most `budget`, and
        that cost."""
        cost = 0
        after = self.sizes[-1][0]
        for seq, size in reversed(self.sizes):
            if cost + size + KEPT_OVERHEAD > budget:
                break
            cost += size + KEPT_OVERHEAD
            after = seq - 1
        return after, cost


def resume_probe(port, epoch, after, timeout=30):
    """Resumes after broadcast `after`: ("resumed", broadcasts replayed, bytes
    replayed up to the seq text of the newest) or (the failure's reason, 0, 0)."""
    reader = Reader(open_client(port, target=f"/?resume={epoch}.{after}"))
    try:
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            data = bytes(reader.stream)
            opening = RESUME_TEXT.search(data)
            if opening and opening.group(1) == b"resumeFailed":
                return opening.group(2).decode(), 0, 0
            if opening:
                newest = int(opening.group(4))
                last = b'{"type":"seq","seq":%d}' % newest
                end = data.find(last, opening.end())
                if newest == after or end >= 0:
                    replayed = end + len(last) - opening.end() if end >= 0 else 0
                    return "resumed", newest - after, replayed
            time.sleep(0.05)
        return "no answer", 0, 0
    finally:
        reader.sock.close()
        reader.join(5)


def kept_check(args):
    for rate in args.kept_rates:
        host = Host(args.hostsim, args.port, rate)
        live = Reader(open_client(args.port, target="/?resume"))
        broadcasts = Broadcasts(live)
        time.sleep(args.kept_run)
        broadcasts.update()
        mib_per_second = len(live.stream) / args.kept_run / MIB
        print(f"kept: {rate:,} records/s ({mib_per_second:.1f} MiB/s of frames to a client), "
              f"resumes after {args.kept_run:g} s (far past 8 MiB, well short of 60 s); the "
              f"newest broadcasts whose cost (frames, seq text, {KEPT_OVERHEAD} B each) is "
              "at most the budget:")
        largest = 0
        for budget in (4, 7, 7.75, 8.25, 9, 16):
            broadcasts.update()
            after, cost = broadcasts.resume_point(budget * MIB)
            outcome, count, replayed = resume_probe(args.port, broadcasts.epoch, after)
            if outcome == "resumed":
                largest = max(largest, replayed + count * KEPT_OVERHEAD)
            print(f"  budget {budget:5.2f} MiB (resume after {after}, cost {cost / MIB:.2f} MiB): "
                  f"{outcome}" + (f", {count} broadcasts replayed, {replayed / MIB:.2f} MiB"
                                  if outcome == "resumed" else ""))
        print(f"  largest replay with its overhead: {largest / MIB:.2f} MiB "
              f"({'within' if largest <= 8 * MIB else 'PAST'} 8 MiB)")
        host.stop()
        live.join(30)
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--hostsim", required=True)
    parser.add_argument("--port", type=int, default=47340)
    parser.add_argument("--pause-run", type=float, default=16,
                        help="seconds of the pause run (the pause is 2 s to 8 s)")
    parser.add_argument("--never-run", type=float, default=30,
                        help="seconds the never-reading client gets to be dropped")
    parser.add_argument("--control-run", type=float, default=12)
    parser.add_argument("--kept-run", type=float, default=8,
                        help="seconds of records before the kept run's resumes")
    parser.add_argument("--kept-rates", type=lambda text: [int(r) for r in text.split(",")],
                        default=[20000, 60000], help="records a second of the kept runs")
    parser.add_argument("--only", choices=("pause", "never", "control", "kept"))
    args = parser.parse_args()
    if args.only in (None, "pause"):
        pause_check(args)
    if args.only in (None, "control"):
        saved = args.never_run
        args.never_run = args.control_run
        never_reads_check(args, with_stalled=False)
        args.never_run = saved
    if args.only in (None, "never"):
        never_reads_check(args, with_stalled=True)
    if args.only in (None, "kept"):
        kept_check(args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
