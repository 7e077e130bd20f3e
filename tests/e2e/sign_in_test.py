"""Signing in as a trader does, then starting again: in hostsim under Wine the
bridge window's Sign In button opens the browser (the tests' OpenID Connect
peer plays it), the sign-in completes and the open window says so by itself, a
client that was already connected
learns the feed and trades start to flow; the next run restores the stored
sign-in without the browser. Natively there is no window, so the browser
sign-in runs in the tervanix-sign-in tool and the restore is checked the same way."""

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


class SignIn(unittest.TestCase):
    def tearDown(self):
        app_data.remove_stored_sign_in(ARGS)

    def test_sign_in_then_restore_without_the_browser(self):
        peer = oauth_peer.Peer()
        credentials = app_data.remove_stored_sign_in(ARGS)
        port = 47241
        url = f"ws://127.0.0.1:{port}/"

        if ARGS.emulator:
            with tempfile.TemporaryDirectory() as folder:
                tape = tape_oracle.short_tape(os.path.join(ARGS.samples, "ESZ5.tape"), folder, 800)
                sim = hostsim_runner.Hostsim(ARGS, [
                    "--duration", "25", "--interval", "20",
                    "--chart", f"ESZ5:tick=0.25:port={port}:tape={tape}"])
                try:
                    hostsim_runner.wait_for_line(sim, "WebSocket server listening")
                    client = ws_recorder.Recorder(ARGS.peers, "record_node.mjs", url)
                    client.wait_for(lambda m: len(m) >= 1)
                    self.assertEqual(client.messages()[0], tape_oracle.empty_feeds())
                    code, lines, err = hostsim_runner.press_button(ARGS, [
                        "--timeout", "60", "--owner", "hostsim chart 1 ESZ5",
                        "--until", "1001=Account: Not signed in", "--press", "1009",
                        "--until", "1001=Account: trader@example.com",
                        # The begun sign-in's note gives way by itself.
                        "--until", "1008=Connected to the Tervanix app."], timeout=120)
                    self.assertEqual(code, 0, "\n".join(lines) + err)
                    client.wait_for(lambda m: any('"type":"trade"' in t for t in m))
                    self.assertEqual(client.messages()[1],
                                     tape_oracle.feed_registered(
                                         "ESZ5", 0.25, tape_oracle.first_trade_price(
                                             tape_oracle.read_tape(tape))))
                    self.assertEqual(sim.wait(timeout=120), 0, sim.stderr)
                finally:
                    if sim.process.poll() is None:
                        sim.process.kill()
            texts = [text for _, _, text in sim.log()]
            self.assertIn("Tervanix Bridge: signed in as tr***@example.com", texts)
        else:
            sign_in = hostsim_runner.run_tool(ARGS, ARGS.sign_in_tool, ["sign-in"])
            self.assertEqual(sign_in.returncode, 0, sign_in.stdout + sign_in.stderr)

        self.assertTrue(os.path.exists(credentials))

        browsed = peer.control("last-browse")
        sim = hostsim_runner.Hostsim(ARGS, ["--duration", "4", "--interval", "20",
                                            "--chart", f"ESZ5:tick=0.25:port={port}:window=no"])
        try:
            hostsim_runner.wait_for_line(sim, "WebSocket server listening")
            client = ws_recorder.Recorder(ARGS.peers, "record_node.mjs", url)
            client.wait_for(lambda m: len(m) >= 1)
            greeting = client.messages()[0]
            self.assertEqual(sim.wait(timeout=120), 0, sim.stderr)
        finally:
            if sim.process.poll() is None:
                sim.process.kill()
        texts = [text for _, _, text in sim.log()]
        self.assertIn("Tervanix Bridge: restored sign in for tr***@example.com", texts,
                      open(credentials).read() if os.path.exists(credentials) else "no file")
        self.assertIn('"feeds":[{"symbol":"ESZ5"', greeting)  # signed in from the start
        self.assertEqual(peer.control("last-browse"), browsed)  # no browser this time

    def test_a_refresh_that_outlives_the_module_ends_without_a_crash(self):
        # The host frees the module while a refresh worker, given up on at the
        # last chart's last call, still waits at the token endpoint; then the
        # endpoint answers and the worker runs on.
        peer = oauth_peer.Peer()
        sign_in = hostsim_runner.run_tool(ARGS, ARGS.sign_in_tool, ["sign-in", "--expired"])
        self.assertEqual(sign_in.returncode, 0, sign_in.stdout + sign_in.stderr)
        peer.hold_tokens()
        sim = hostsim_runner.Hostsim(ARGS, [
            "--duration", "3", "--interval", "50", "--unload-then-wait", "10",
            "--chart", "UNLOADZ5:port=47243:window=no"])
        try:
            peer.wait_for_held_tokens(1)
            hostsim_runner.wait_for_line(sim, "hostsim: module unloaded", timeout=60)
            peer.release_tokens()
            code = sim.wait(timeout=60)
        finally:
            peer.release_tokens()
            if sim.process.poll() is None:
                sim.process.kill()
        self.assertEqual(code, 0, sim.stderr)
        self.assertEqual(sim.lines[-1], "hostsim: exiting")


if __name__ == "__main__":
    ARGS = oauth_peer.argument_parser().parse_args()
    unittest.main(argv=[sys.argv[0]], verbosity=2)
