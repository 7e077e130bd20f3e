"""The soak run: hostsim signed in against the tests' identity provider, two
charts generating records, and many WebSocket clients (raw sockets, node's ws,
Python's websockets): kept clients that read everything, churning clients that
come and go, and one stalled client that stops reading. Every 10 s and at the
end it reports what the kept clients received, the drops, and hostsim's memory
and CPU. It passes when no kept client missed a message the bridge sent, the
stalled client is the only one dropped, and (for runs of two minutes or more)
hostsim's resident memory stayed within 5 MB after the first minute.

The charts size every record by its sequence number (hostsim's sizes=sequence),
so each client sees a gap the moment it misses one (tests/e2e/soak_check.h)."""

import json
import os
import signal
import subprocess
import sys
import threading
import time

import app_data
import hostsim_runner
from output_lines import OutputLines

SYMBOLS = ("ESZ5", "NQZ5")
MEMORY_SETTLE_SECONDS = 60
MEMORY_SPREAD_LIMIT_MB = 5.0


def argument_parser():
    parser = hostsim_runner.argument_parser()
    parser.add_argument("--sign-in-tool", required=True)
    parser.add_argument("--soak-clients", required=True, help="the raw-socket clients")
    parser.add_argument("--peers", required=True, help="tests/peers/ws")
    parser.add_argument("--seconds", type=float, default=600)
    parser.add_argument("--rate", type=int, default=5000, help="records a second per chart")
    parser.add_argument("--port", type=int, default=47330)
    parser.add_argument("--raw", type=int, default=49, help="kept raw-socket clients")
    parser.add_argument("--node", type=int, default=8, help="kept node ws clients")
    # Python's websockets parses frames in Python: one client is about what one
    # process keeps up with at 2 x 5,000 records a second.
    parser.add_argument("--python", type=int, default=1, help="kept Python websockets clients")
    parser.add_argument("--hostsim-log", help="write hostsim's output to this file")
    parser.add_argument("--results", help="write every client's result line to this file")
    parser.add_argument("--churning", type=int, default=1,
                        help="churning clients of each kind (raw gets one more)")
    return parser


class ClientProcess:
    """One process of soak clients, its output read as it comes."""

    def __init__(self, kind, command):
        self.kind = kind
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True)
        self.output = OutputLines(self.process.stdout)
        self.errors = ""
        self._errors = threading.Thread(target=self._read_errors, daemon=True)
        self._errors.start()

    def _read_errors(self):
        self.errors = self.process.stderr.read()

    def wait_ready(self, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if "ready" in self.output.lines():
                return
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        raise AssertionError(f"{self.kind} clients never got ready: {self.output.lines()[:5]} "
                             f"{self.errors}")

    def status(self):
        lines = [line for line in self.output.lines() if line.startswith("status ")]
        return lines[-1][len("status "):] if lines else f"{self.kind}: no status yet"

    def finish(self, timeout):
        try:
            self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(timeout=30)
        self.output.join(timeout=10)
        self._errors.join(timeout=10)
        return [json.loads(line) for line in self.output.lines() if line.startswith("{")]


class ProcessMeter:
    """Resident memory and CPU time of one process, from /proc."""

    def __init__(self, pid):
        self.pid = pid
        self.ticks = os.sysconf("SC_CLK_TCK")
        self.samples = []  # (seconds since start, resident MB, CPU seconds)
        self.start = time.monotonic()

    def sample(self):
        try:
            with open(f"/proc/{self.pid}/status") as status:
                rss_kb = next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))
            with open(f"/proc/{self.pid}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            cpu = (int(fields[11]) + int(fields[12])) / self.ticks  # utime + stime
        except (OSError, StopIteration, IndexError, ValueError):
            return
        self.samples.append((time.monotonic() - self.start, rss_kb / 1024, cpu))

    def latest(self, window=10):
        """Resident MB now and CPU % of one core over the last `window` seconds."""
        if not self.samples:
            return 0.0, 0.0
        now, rss, cpu = self.samples[-1]
        earlier = [s for s in self.samples if s[0] <= now - window] or self.samples[:1]
        then, _, cpu_then = earlier[-1]
        return rss, 100 * (cpu - cpu_then) / max(now - then, 1e-9)

    def settled_memory(self):
        """(min, max) resident MB after the first minute, or None if too short."""
        settled = [rss for at, rss, _ in self.samples if at >= MEMORY_SETTLE_SECONDS]
        return (min(settled), max(settled)) if len(settled) >= 2 else None

    def average_cpu(self):
        if len(self.samples) < 2:
            return 0.0
        (t0, _, c0), (t1, _, c1) = self.samples[0], self.samples[-1]
        return 100 * (c1 - c0) / max(t1 - t0, 1e-9)


def start_clients(args, url):
    clients = []
    # The raw process opens the stalled client first and alone: the bridge numbers it 1.
    raw = ClientProcess("raw", [args.soak_clients, str(args.port), str(args.raw),
                                str(args.churning + 1)])
    clients.append(raw)
    raw.wait_ready()
    if args.node > 0:
        clients.append(ClientProcess("node", ["node", os.path.join(args.peers, "soak_node.mjs"),
                                               url, str(args.node), str(args.churning)]))
    if args.python > 0:
        clients.append(ClientProcess("python", ["/usr/bin/python3", "-u",
                                                os.path.join(args.peers, "soak_python.py"),
                                                url, str(args.python), str(args.churning)]))
    for client in clients[1:]:
        client.wait_ready()
    return clients


def drop_lines(sim):
    return [text for _, _, text in sim.log() if "dropped client" in text]


def run(args):
    """Runs the soak; returns the list of faults found (empty: it held)."""
    sign_in = hostsim_runner.run_tool(args, args.sign_in_tool, ["sign-in"])
    if sign_in.returncode != 0:
        return [f"sign-in tool failed: {sign_in.stdout}{sign_in.stderr}"]
    charts = [f"{symbol}:tick=0.25:port={args.port}:window=no:generate={args.rate}:sizes=sequence"
              for symbol in SYMBOLS]
    sim = hostsim_runner.Hostsim(args, [arg for chart in charts for arg in ("--chart", chart)])
    clients = []
    try:
        hostsim_runner.wait_for_line(sim, "restored sign in for")
        hostsim_runner.wait_for_line(sim, f"listening on ws://localhost:{args.port}/")
        meter = ProcessMeter(sim.process.pid)
        clients = start_clients(args, f"ws://127.0.0.1:{args.port}/")
        total = 1 + args.raw + args.churning + 1 + sum(
            n + args.churning for n in (args.node, args.python) if n > 0)
        print(f"soak: {args.seconds:g} s, {len(SYMBOLS)} charts x {args.rate} records/s, "
              f"{total} clients", flush=True)
        start = time.monotonic()
        next_report = start + 10
        while time.monotonic() - start < args.seconds:
            if sim.process.poll() is not None:
                return [f"hostsim ended early ({sim.process.returncode}): {sim.stderr}"]
            meter.sample()
            if time.monotonic() >= next_report:
                next_report += 10
                rss, cpu = meter.latest()
                drops = drop_lines(sim)
                print(f"[{time.monotonic() - start:5.0f} s] hostsim {rss:.1f} MB, CPU {cpu:.0f}%; "
                      + "; ".join(c.status() for c in clients)
                      + f"; drop lines {len(drops)}", flush=True)
            time.sleep(1)
        meter.sample()
        sim.interrupt()
        code = sim.wait(timeout=120)
        if code != 0:
            return [f"hostsim exited with {code}: {sim.stderr}"]
        results = [r for c in clients for r in c.finish(timeout=60)]
        if args.results:
            with open(args.results, "w") as out:
                out.writelines(json.dumps(r) + "\n" for r in results)
        with open(args.hostsim_log, "w") if args.hostsim_log else open(os.devnull, "w") as log:
            log.write("\n".join(sim.lines) + "\n")
    finally:
        if sim.process.poll() is None:
            sim.process.kill()
        for client in clients:
            if client.process.poll() is None:
                client.process.kill()
        app_data.remove_stored_sign_in(args)
    return judge(args, sim, meter, results)


def last_records(sim):
    """hostsim's last record per symbol (charts are numbered in SYMBOLS order)."""
    last = {}
    for line in sim.lines:
        parts = line.split()
        if line.startswith("hostsim: chart ") and "last record" in line:
            last[SYMBOLS[int(parts[2]) - 1]] = int(parts[-1])
    return last


def judge(args, sim, meter, results):
    faults = []
    last = last_records(sim)
    kept = [r for r in results if r["role"] == "kept"]
    churning = [r for r in results if r["role"] == "churning"]
    if len(kept) != args.raw + args.node + args.python:
        faults.append(f"{len(kept)} kept clients reported, expected "
                      f"{args.raw + args.node + args.python}")
    for r in kept:
        symbols = r["symbols"]
        wrong = [s for s in SYMBOLS if s not in symbols or symbols[s]["last"] != last.get(s)]
        if r["missed"] or r["abnormal"] or r["end"] != "close 1001" or wrong:
            faults.append(f"kept client {r['client']}: missed {r['missed']} records, ended "
                          f"'{r['end']}', last records {json.dumps(symbols)} vs hostsim's {last}")
    for r in churning:
        if r["abnormal"] or r["missed"]:
            faults.append(f"churning client {r['client']}: {r['abnormal']} connections dropped, "
                          f"missed {r['missed']} records")
    drops = drop_lines(sim)
    if not drops or "dropped client 1 " not in drops[0]:
        faults.append(f"the stalled client (1) was not dropped: {drops}")
    elif len(drops) > 1:
        faults.append(f"more drops than the stalled client: {drops}")

    print("soak: results", flush=True)
    for symbol in SYMBOLS:
        firsts = [r["symbols"].get(symbol, {}).get("first", 0) for r in kept]
        counts = [r["symbols"].get(symbol, {}).get("messages", 0) for r in kept]
        if counts:
            print(f"  {symbol}: hostsim's last record {last.get(symbol)}; kept clients joined at "
                  f"records {min(firsts)}..{max(firsts)} and received {min(counts)}.."
                  f"{max(counts)} messages each", flush=True)
    missed = sum(r["missed"] for r in kept)
    closed = [r for r in kept if r["end"] == "close 1001"]
    dropped = {}
    for r in kept:
        if r["end"] != "close 1001":
            kind = r["client"].split("-")[0]
            dropped[kind] = dropped.get(kind, 0) + 1
    print(f"  kept clients: {len(kept)}, messages received {sum(r['messages'] for r in kept)}, "
          f"records missed while connected {missed}; {len(closed)} closed by the bridge with "
          f"1001 at the end, dropped before: {dropped or 'none'}", flush=True)
    print(f"  churning clients: {len(churning)}, {sum(r['sessions'] for r in churning)} "
          f"connections, {sum(r['abnormal'] for r in churning)} dropped", flush=True)
    print(f"  drops logged by the bridge: {drops}", flush=True)
    memory = meter.settled_memory()
    if memory:
        low, high = memory
        print(f"  hostsim resident memory after the first minute: {low:.1f}..{high:.1f} MB "
              f"(spread {high - low:.2f} MB)", flush=True)
        if high - low >= MEMORY_SPREAD_LIMIT_MB:
            faults.append(f"resident memory grew by {high - low:.2f} MB after the first minute")
    rss = meter.samples[-1][1] if meter.samples else 0.0
    print(f"  hostsim at the end: {rss:.1f} MB resident; CPU {meter.average_cpu():.0f}% of one "
          "core on average", flush=True)
    return faults


def main():
    args = argument_parser().parse_args()
    faults = run(args)
    for fault in faults[:20]:
        print("soak: FAULT: " + fault, flush=True)
    if len(faults) > 20:
        print(f"soak: ... and {len(faults) - 20} more faults", flush=True)
    print("soak: " + ("held" if not faults else f"{len(faults)} faults"), flush=True)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
