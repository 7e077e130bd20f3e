"""The viewer page (tools/viewer) in headless Chromium against hostsim replaying
short tapes, signed in: the feed table and the tape of trades show what the
tapes imply, trade times of arrival to the millisecond under a header that
says so, the connection state follows a restart of hostsim with a retry line
that counts down and a divider in the tape that says the bridge was restarted,
a page reloaded mid-stream gets back what it missed and says how much, a feed
that falls silent is marked stale, and a symbol that holds markup is shown as
text. Screenshots go to the build tree for a person to look at."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import app_data
import hostsim_runner
import oauth_peer
import tape_oracle
from output_lines import OutputLines

ARGS = None
SYMBOLS = ("ESZ5", "NQZ5")
HOSTILE = "<img src=x onerror=window.tvxInjected=true>"
TAPE_RECORDS = 400
RELOAD_TAPE_RECORDS = 800  # about 16 s of trading, for a reload halfway
TAPE_LENGTH = 200
WS_PORT = 47270
VIEWER_PORT = 47271
FEED_COLUMNS = ["Symbol", "Last", "Bid", "Ask", "Tick size", "Relaying since", "Last message"]
# Trades carry no time of their own: the page shows when it received each.
TAPE_COLUMNS = ["Time received", "Symbol", "Price", "Volume", "Bid", "Ask", "Side"]
TRADE_TIME = r"^\d\d:\d\d:\d\d\.\d{3}$"
AGE = r"^\d+(\.\d)? s ago$"
SIDES = {0: ("at ask", "buy"), 1: ("at bid", "sell"), 3: ("above ask", "buy"),
         4: ("below bid", "sell")}
DIVIDER_TIMES = r" \(disconnected from (\d\d:\d\d:\d\d\.\d{3}) to (\d\d:\d\d:\d\d\.\d{3})\)$"


def delay_tape(path, delay_ms):
    """Moves every record of a timed tape `delay_ms` later, so that the page
    is connected before the first one."""
    with open(path) as tape:
        lines = [line.split() for line in tape if line.strip()]
    with open(path, "w") as tape:
        for fields in lines:
            fields[-1] = str(int(fields[-1]) + delay_ms)
            tape.write(" ".join(fields) + "\n")


def last_record_ms(path):
    """When a timed tape's last record plays, in milliseconds from its start."""
    with open(path) as tape:
        return int(tape.read().split()[-1])


def is_run_of(shown, expected):
    """Whether `shown` is one unbroken stretch of `expected`: nothing left out,
    nothing twice."""
    return any(expected[i:i + len(shown)] == shown
               for i in range(len(expected) - len(shown) + 1))


def trade_rows(view, symbol):
    """The trades of `symbol` in the tape, oldest first, as expected_view
    writes them."""
    return [(row["cells"][1:], row["className"]) for row in reversed(view["tape"])
            if not row["className"].startswith("divider") and row["cells"][1] == symbol]


def price(value):
    return "%.2f" % value


def number(value):
    return str(int(value)) if float(value).is_integer() else repr(value)


def expected_view(records, symbol):
    """The row the feed table ends with and the trades of the tape, oldest
    first, for a client that saw the tape's messages to the end."""
    messages = [json.loads(t) for t in tape_oracle.messages_from(records, 0, symbol, 0.25)]
    last = bid = ask = None
    trades = []
    for m in messages:
        if m["type"] == "trade":
            last = m["price"]
            bid = m["bid"] or bid
            ask = m["ask"] or ask
            side, colour = SIDES[m["direction"]]
            trades.append(([symbol, price(m["price"]), number(m["volume"]), price(m["bid"]),
                            price(m["ask"]), side], colour))
        elif m["eventType"] in (1, 2, 30):
            bid = m["price"]
        else:
            ask = m["price"]
    return [symbol, price(last), price(bid), price(ask), "0.25"], trades


class ViewerPage:
    """The page in headless Chromium, through tests/peers/ws/viewer_driver.mjs."""

    def __init__(self):
        self.process = subprocess.Popen(
            ["node", os.path.join(ARGS.peers, "viewer_driver.mjs")], stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.output = OutputLines(self.process.stdout)

    def command(self, line, timeout=60):
        count = len(self.output.lines())
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            lines = self.output.lines()
            if len(lines) > count:
                reply = lines[count]
                if reply.startswith("error"):
                    raise AssertionError(f"{line}: {reply}")
                return reply
            if self.output.ended():
                break
            time.sleep(0.05)
        raise AssertionError(f"no answer to {line}: {self.process.stderr.read()}")

    def snapshot(self):
        return json.loads(self.command("snapshot"))

    def wait_for(self, predicate, what, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            view = self.snapshot()
            if predicate(view):
                return view
            time.sleep(0.2)
        raise AssertionError(f"the page never showed {what}: {view}")

    def close(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.write("quit\n")
                self.process.stdin.flush()
                self.process.wait(timeout=30)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()


def retry_seconds(state):
    found = re.fullmatch(r"Disconnected, retrying in (\d+\.\d) s", state)
    return float(found.group(1)) if found else None


class Viewer(unittest.TestCase):
    def tearDown(self):
        app_data.remove_stored_sign_in(ARGS)

    def run_hostsim(self, arguments):
        sim = hostsim_runner.Hostsim(ARGS, arguments)
        self.addCleanup(lambda: sim.process.poll() is None and sim.process.kill())
        return sim

    def check_retry_counts_down(self, page):
        """While the bridge is away the retry line counts down to the next
        attempt instead of standing still."""
        seen = []
        deadline = time.monotonic() + 8
        while time.monotonic() < deadline:
            seconds = retry_seconds(page.snapshot()["state"])
            if seconds is not None:
                if seen and seconds < seen[-1]:
                    return
                seen.append(seconds)
            time.sleep(0.1)
        self.fail(f"the retry line never counted down: {seen}")

    def open_signed_in_page(self):
        """Signs the bridge in, serves the viewer and opens it in Chromium on
        the bridge's port."""
        sign_in = hostsim_runner.run_tool(ARGS, ARGS.sign_in_tool, ["sign-in"])
        self.assertEqual(sign_in.returncode, 0, sign_in.stdout + sign_in.stderr)
        server = subprocess.Popen(
            ["/usr/bin/python3", "-m", "http.server", str(VIEWER_PORT), "--bind", "127.0.0.1",
             "--directory", ARGS.viewer], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(server.wait)
        self.addCleanup(server.terminate)
        page = ViewerPage()
        self.addCleanup(page.close)
        for _ in range(50):
            try:
                page.command(f"open http://127.0.0.1:{VIEWER_PORT}/?port={WS_PORT}")
                break
            except AssertionError:
                time.sleep(0.1)  # the page server is still starting
        return page

    def delayed_tapes(self, count, delay_ms):
        """The first `count` records of each symbol's sample tape, `delay_ms`
        later, in a folder of the test's own: (folder, tapes, records, the
        seconds the longest plays)."""
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        tapes = {symbol: tape_oracle.short_tape(os.path.join(ARGS.samples, symbol + ".tape"),
                                                folder, count) for symbol in SYMBOLS}
        for tape in tapes.values():
            delay_tape(tape, delay_ms)
        records = {symbol: tape_oracle.read_tape(tapes[symbol]) for symbol in SYMBOLS}
        seconds = max(last_record_ms(tape) for tape in tapes.values()) / 1000
        return folder, tapes, records, seconds

    def test_feeds_tape_reconnect_and_markup_as_text(self):
        page = self.open_signed_in_page()
        folder, tapes, records, tape_seconds = self.delayed_tapes(TAPE_RECORDS, 5000)
        hostile_folder = os.path.join(folder, "hostile")
        os.mkdir(hostile_folder)
        hostile_tape = tape_oracle.short_tape(tapes["ESZ5"], hostile_folder, 40)
        charts = [f"{symbol}:tick=0.25:port={WS_PORT}:window=no:tape={tapes[symbol]}"
                  for symbol in SYMBOLS]
        charts.append(f"{HOSTILE}:tick=0.25:port={WS_PORT}:window=no:tape={hostile_tape}")
        sim = self.run_hostsim(["--duration", str(tape_seconds + 4), "--interval", "20"] +
                               [arg for chart in charts for arg in ("--chart", chart)])
        page.wait_for(lambda v: v["state"] == "Connected", "the connection", timeout=20)
        view = page.wait_for(lambda v: v["state"] == "Connected" and len(v["tape"]) >= 50,
                             "trades flowing")
        self.assertEqual(view["address"], f"ws://localhost:{WS_PORT}/")
        self.assertEqual(view["feedColumns"], FEED_COLUMNS)
        self.assertEqual(view["tapeColumns"], TAPE_COLUMNS)
        self.assertIn("When this page received the trade.", view["tapeTimeTitle"])
        for row in view["feeds"]:
            self.assertRegex(row["cells"][6], AGE + "|" + AGE[:-1] + " stale$", row)
        os.makedirs(ARGS.artifacts, exist_ok=True)
        page.command("screenshot " + os.path.join(ARGS.artifacts, "viewer.png"))

        self.assertEqual(sim.wait(timeout=120), 0, sim.stderr)
        view = page.wait_for(lambda v: v["stateClass"] != "state state-open", "the bridge gone")
        self.assertRegex(view["state"], r"^(Disconnected, retrying in \d+\.\d s|Connecting)$")
        self.check_retry_counts_down(page)

        # The feed table: every feed of the bridge, in symbol order, at the
        # tape's last trade and quotes, and marked gone once its chart closed.
        self.assertEqual([row["cells"][0] for row in view["feeds"]], sorted(SYMBOLS + (HOSTILE,)))
        for row in view["feeds"]:
            self.assertEqual((row["className"], row["cells"][5]), ("inactive", "unregistered"))
        expected_trades = {}
        for symbol in SYMBOLS:
            expected_row, expected_trades[symbol] = expected_view(records[symbol], symbol)
            row = next(r for r in view["feeds"] if r["cells"][0] == symbol)
            self.assertEqual(row["cells"][:5], expected_row, symbol)

        # The tape: the last 200 trades, newest first; each symbol's share is
        # the end of that symbol's trades on its tape, coloured by side.
        self.assertEqual(len(view["tape"]), TAPE_LENGTH)
        times = [row["cells"][0] for row in view["tape"]]
        for time_of_day in times:
            self.assertRegex(time_of_day, TRADE_TIME)
        # Newest first, and the times tell apart the updates within a second.
        self.assertEqual(times, sorted(times, reverse=True))
        self.assertGreater(len(set(times)), len({t[:8] for t in times}))
        for symbol in SYMBOLS:
            shown = trade_rows(view, symbol)
            self.assertTrue(shown, symbol)
            self.assertEqual(shown, expected_trades[symbol][-len(shown):], symbol)

        # Markup in a symbol is text: shown as it is, never run.
        hostile_rows = [row for row in view["tape"] if row["cells"][1] == HOSTILE]
        self.assertTrue(hostile_rows or any(r["cells"][0] == HOSTILE for r in view["feeds"]))
        self.assertEqual((view["images"], view["scriptRan"]), (0, False))

        self.assertRegex(view["rtt"], r"^\d+\.\d ms$")
        self.assertGreater(int(view["total"]), 2 * TAPE_LENGTH)

        # hostsim again on the same port: the page connects by itself, asks to
        # resume and hears of another bridge; the greeting's feed list replaces
        # the table.
        sim = self.run_hostsim(["--duration", "30", "--interval", "20",
                                "--chart", f"NQZ5:tick=0.25:port={WS_PORT}:window=no:price=21000"])
        view = page.wait_for(lambda v: v["state"] == "Connected" and len(v["feeds"]) == 1 and
                             len(v["tape"]) > TAPE_LENGTH,
                             "the restarted bridge's feed and the divider", timeout=40)
        self.assertEqual(view["feeds"][0]["cells"][:5], ["NQZ5", "21000.00", "-", "-", "0.25"])
        self.assertRegex(view["feeds"][0]["cells"][5], r"^\d\d:\d\d:\d\d$")

        # Where the connection was lost, the tape says why nothing came back,
        # above the trades of before, which all stay.
        self.assertEqual(len(view["tape"]), TAPE_LENGTH + 1)
        self.assertEqual(view["tape"][0]["className"], "divider gap")
        divider = re.fullmatch("gap: the bridge was restarted" + DIVIDER_TIMES,
                               view["tape"][0]["cells"][0])
        self.assertTrue(divider, view["tape"][0]["cells"][0])
        lost, back = divider.groups()
        self.assertLess(lost, back)
        self.assertLessEqual(view["tape"][1]["cells"][0], lost)

        # The chart that trades nothing: its feed is marked stale after 5 s.
        self.assertRegex(view["feeds"][0]["cells"][6], AGE)
        view = page.wait_for(lambda v: v["feeds"][0]["className"] == "stale",
                             "the silent feed marked stale", timeout=15)
        self.assertRegex(view["feeds"][0]["cells"][6], r"^[5-9]\.\d s ago stale$|^\d\d s ago stale$")
        page.command("screenshot " + os.path.join(ARGS.artifacts, "viewer-reconnected.png"))
        sim.interrupt()
        self.assertEqual(sim.wait(timeout=60), 0, sim.stderr)

    def test_reload_mid_stream_replays_what_the_page_missed(self):
        page = self.open_signed_in_page()
        _, tapes, records, tape_seconds = self.delayed_tapes(RELOAD_TAPE_RECORDS, 3000)
        charts = [f"{symbol}:tick=0.25:port={WS_PORT}:window=no:tape={tapes[symbol]}"
                  for symbol in SYMBOLS]
        sim = self.run_hostsim(["--duration", str(tape_seconds + 4), "--interval", "20"] +
                               [arg for chart in charts for arg in ("--chart", chart)])
        page.wait_for(lambda v: v["state"] == "Connected" and len(v["tape"]) >= 30,
                      "trades flowing", timeout=30)

        # Away for a second, as a page that is slow to load: the bridge goes
        # on broadcasting meanwhile.
        page.command("reload 1000")
        view = page.wait_for(lambda v: any(r["className"].startswith("divider") for r in v["tape"]),
                             "the divider of the reload", timeout=20)
        dividers = [(row["cells"][0], row["className"]) for row in view["tape"]
                    if row["className"].startswith("divider")]
        self.assertEqual(len(dividers), 1, dividers)
        self.assertEqual(dividers[0][1], "divider resumed")
        resumed = re.fullmatch(r"resumed: (\d+) messages replayed" + DIVIDER_TIMES, dividers[0][0])
        self.assertTrue(resumed, dividers[0])
        self.assertGreater(int(resumed.group(1)), 0)
        self.assertLessEqual(resumed.group(2), resumed.group(3))

        # The trades of the page reloaded, those replayed below the divider
        # and those live above it, are each symbol's tape without a hole or a
        # repeat; every other row is a trade, never a sequence text.
        for symbol in SYMBOLS:
            expected = expected_view(records[symbol], symbol)[1]
            shown = trade_rows(view, symbol)
            self.assertTrue(is_run_of(shown, expected), (symbol, shown))
        self.assertEqual(sum(len(trade_rows(view, symbol)) for symbol in SYMBOLS) + 1,
                         len(view["tape"]), view["tape"])
        os.makedirs(ARGS.artifacts, exist_ok=True)
        page.command("screenshot " + os.path.join(ARGS.artifacts, "viewer-reloaded.png"))
        self.assertEqual(sim.wait(timeout=120), 0, sim.stderr)


if __name__ == "__main__":
    parser = oauth_peer.argument_parser()
    parser.add_argument("--viewer", required=True)
    parser.add_argument("--artifacts", required=True)
    ARGS = parser.parse_args()
    unittest.main(argv=[sys.argv[0]], verbosity=2)
