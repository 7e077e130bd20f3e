"""Trades and quotes from tapes, end to end: hostsim with two charts on one
symbol and one on another, a real sign-in that completes while a node client is
already connected, and a Chromium page that connects afterwards. Every text each
client receives is checked against what the tapes imply: every trade and quote
from the moment relaying began, once, in order, and nothing before it."""

import json
import os
import sys
import tempfile
import unittest

import app_data
import hostsim_runner
import oauth_peer
import tape_oracle
import ws_recorder

ARGS = None
TAPE_RECORDS = 500
SYMBOLS = ("ESZ5", "NQZ5")


class Relay(unittest.TestCase):
    def tearDown(self):
        app_data.remove_stored_sign_in(ARGS)

    def test_every_trade_and_quote_once_from_sign_in_on(self):
        peer = oauth_peer.Peer()
        sign_in = hostsim_runner.run_tool(ARGS, ARGS.sign_in_tool, ["sign-in", "--expired"])
        self.assertEqual(sign_in.returncode, 0, sign_in.stdout + sign_in.stderr)
        peer.hold_tokens()

        port = 47210
        with tempfile.TemporaryDirectory() as folder:
            tapes = {symbol: tape_oracle.short_tape(os.path.join(ARGS.samples, symbol + ".tape"),
                                                    folder, TAPE_RECORDS)
                     for symbol in SYMBOLS}
            sim = hostsim_runner.Hostsim(ARGS, [
                "--duration", "20", "--interval", "20",
                "--chart", f"ESZ5:tick=0.25:port={port}:window=no:tape={tapes['ESZ5']}",
                "--chart", f"ESZ5:tick=0.25:port={port}:window=no:tape={tapes['ESZ5']}",
                "--chart", f"NQZ5:tick=0.25:port={port}:window=no:tape={tapes['NQZ5']}",
            ])
            try:
                # The stored sign-in has expired: the bridge refreshes it, and the
                # peer holds that request while the first client connects.
                peer.wait_for_held_tokens(1)
                url = f"ws://127.0.0.1:{port}/"
                early = ws_recorder.Recorder(ARGS.peers, "record_node.mjs", url)
                early.wait_for(lambda m: len(m) >= 1)
                peer.release_tokens()
                early.wait_for(lambda m: sum(1 for t in m if '"feedRegistered"' in t) == 2)
                late = ws_recorder.Recorder(ARGS.peers, "record_chromium.mjs", url)
                late.wait_for(lambda m: len(m) >= 1)
                code = sim.wait(timeout=120)
            finally:
                peer.release_tokens()
                if sim.process.poll() is None:
                    sim.process.kill()
            self.assertEqual(code, 0, sim.stderr)
            records = {symbol: tape_oracle.read_tape(tapes[symbol]) for symbol in SYMBOLS}
        # Each chart starts at its tape's first trade, as a real chart would show it.
        first_price = {symbol: tape_oracle.first_trade_price(records[symbol]) for symbol in SYMBOLS}
        self.assertEqual(first_price, {"ESZ5": 6012.25, "NQZ5": 21430.5})

        early_lines = early.finish()
        late_lines = late.finish()
        for name, lines in (("node", early_lines), ("chromium", late_lines)):
            with self.subTest(client=name):
                self.assertEqual(lines[0], "open")
                self.assertEqual(lines[-1], "close 1001")

        early_messages = early.messages()
        self.assertEqual(early_messages[0], tape_oracle.empty_feeds())
        self.assertEqual(early_messages[1:3], [
            tape_oracle.feed_registered(symbol, 0.25, first_price[symbol]) for symbol in SYMBOLS])

        late_messages = late.messages()
        greeting = json.loads(late_messages[0])
        self.assertEqual(greeting["type"], "feeds")
        self.assertEqual(greeting["version"], "2.0.0")
        self.assertEqual([f["symbol"] for f in greeting["feeds"]], list(SYMBOLS))
        for feed in greeting["feeds"]:
            self.assertEqual((feed["name"], feed["tickSize"], feed["initialPrice"], feed["isActive"]),
                             (feed["symbol"], 0.25, first_price[feed["symbol"]], True))
            self.assertNotIn("hosts", feed)

        relayed = {}
        for name, received in (("node", early_messages[3:]), ("chromium", late_messages[1:])):
            self.assertEqual(received[-2:], [tape_oracle.feed_unregistered("ESZ5"),
                                             tape_oracle.feed_unregistered("NQZ5")], name)
            relayed[name] = received[:-2]
            self.assertEqual([t for t in relayed[name]
                              if '"type":"trade"' not in t and '"type":"depth"' not in t], [], name)
        for symbol in SYMBOLS:
            early_relayed, late_relayed = (
                [t for t in relayed[name] if f'"symbol":"{symbol}"' in t]
                for name in ("node", "chromium"))
            with self.subTest(symbol=symbol):
                # From sign-in on, the early client got the tape's messages from
                # some record to the end: each once, in order, none missing.
                self.assertTrue(early_relayed, "nothing was relayed")
                start = tape_oracle.matching_start(records[symbol], early_relayed, symbol, 0.25)
                self.assertIsNotNone(
                    start, "what arrived is not the tape's messages from some record to the end")
                # The late client got the same stream from when it connected.
                self.assertTrue(late_relayed, "nothing reached the late client")
                self.assertEqual(early_relayed[-len(late_relayed):], late_relayed)

if __name__ == "__main__":
    ARGS = oauth_peer.argument_parser().parse_args()
    unittest.main(argv=[sys.argv[0]], verbosity=2)
