"""The picture of the bridge window in docs/install.md, made from a real run so
that it cannot go stale: under Wine, hostsim with one chart on the default
port, signed in (the tests' identity provider) and with one app connected --
what a trader sees once everything works.

Every run writes the picture to the build tree (--artifacts). It is then held
against the committed one (--picture): when both were drawn by the same Wine,
every pixel must match, since fonts, frame and controls then come out the
same, so any difference is a change of the window that the guide's picture
does not show yet. A picture drawn by another Wine, or with other system fonts
(Wine draws the window's font with one of them), is only reported: its fonts
and frame differ without any change of ours. TVX_UPDATE_PICTURES=1
copies the new picture over the committed one (the source tree is written
only then)."""

import hashlib
import os
import shutil
import subprocess
import sys
import unittest

import app_data
import hostsim_runner
import oauth_peer
import pictures
import ws_recorder

ARGS = None

PORT = 5050
SYMBOL = "ESZ5"
OWNER = "hostsim chart 1 " + SYMBOL
EXPECTED = {
    "title": "Tervanix Bridge v2.0.0",
    "1001": "Account: trader@example.com",
    "1002": "Server: Running",
    "1003": "App: Connected (1)",
    "1004": str(PORT),
    "1006": "Symbols (1):",
    "1007": [SYMBOL + "\t5890.25\tchart 1"],
    "1008": "Connected to the Tervanix app.",
    "1009": "Sign Out",
}


def drawn_by():
    """What decides the pixels besides our code: the Wine version and the
    system's fonts (a digest of their file names), as PNG text notes."""
    wine = hostsim_runner.run_tool(ARGS, "--version", []).stdout.strip()
    try:
        listing = subprocess.run(["fc-list", "--format", "%{file}\n"], capture_output=True,
                                 text=True, check=True).stdout
        names = sorted({os.path.basename(line) for line in listing.splitlines() if line})
        fonts = hashlib.sha256("\n".join(names).encode()).hexdigest()[:16]
    except (OSError, subprocess.CalledProcessError):
        fonts = "unknown"
    return {"Software": wine, "Fonts": fonts}


class WindowPicture(unittest.TestCase):
    def tearDown(self):
        app_data.remove_stored_sign_in(ARGS)

    def sign_in(self):
        """Signs in through the window as a trader does; the picture is taken
        in a later run, which restores the sign-in."""
        app_data.remove_stored_sign_in(ARGS)
        sim = hostsim_runner.Hostsim(ARGS, ["--duration", "25", "--interval", "50",
                                            "--chart", f"{SYMBOL}:tick=0.25:port={PORT}"])
        try:
            code, lines, err = hostsim_runner.press_button(ARGS, [
                "--timeout", "60", "--owner", OWNER,
                "--until", "1001=Account: Not signed in", "--press", "1009",
                "--until", "1001=Account: trader@example.com"], timeout=120)
            self.assertEqual(code, 0, "\n".join(lines) + err)
        finally:
            self.assertEqual(sim.wait(timeout=120), 0, sim.stderr)

    def take_picture(self, bmp):
        sim = hostsim_runner.Hostsim(ARGS, [
            "--duration", "25", "--interval", "50",
            "--chart", f"{SYMBOL}:tick=0.25:port={PORT}:price=5890.25"])
        client = None
        try:
            hostsim_runner.wait_for_line(sim, "WebSocket server listening")
            client = ws_recorder.Recorder(ARGS.peers, "record_node.mjs",
                                          f"ws://127.0.0.1:{PORT}/")
            client.wait_for(lambda m: len(m) >= 1)
            code, lines, err = hostsim_runner.press_button(ARGS, [
                "--timeout", "60", "--owner", OWNER,
                "--until", "1003=" + EXPECTED["1003"],
                "--until", "1008=" + EXPECTED["1008"],
                # One more timer tick, so every control has painted its last text.
                "--sleep", "1200", "--texts",
                "--screenshot", "Z:" + bmp.replace("/", "\\")], timeout=120)
            self.assertEqual(code, 0, "\n".join(lines) + err)
            return hostsim_runner.window_texts(lines)
        finally:
            if client is not None:
                client.process.kill()
            self.assertEqual(sim.wait(timeout=120), 0, sim.stderr)

    def test_the_guide_shows_the_window_as_it_is(self):
        os.makedirs(ARGS.artifacts, exist_ok=True)
        bmp = os.path.join(ARGS.artifacts, "bridge-window.bmp")
        fresh_path = os.path.join(ARGS.artifacts, "bridge-window.png")
        if os.path.exists(bmp):
            os.remove(bmp)

        self.sign_in()
        texts = self.take_picture(bmp)
        for key, wanted in EXPECTED.items():
            self.assertEqual(texts[key], wanted, key)

        fresh = pictures.read_bmp(bmp)
        os.remove(bmp)
        fresh.notes.update(drawn_by())
        pictures.write_png(fresh, fresh_path)
        # A blank picture means the window did not draw itself into ours.
        self.assertGreater(len(set(b"".join(fresh.rows)[0::3])), 2, "the picture is blank")

        if os.environ.get("TVX_UPDATE_PICTURES") == "1":
            shutil.copyfile(fresh_path, ARGS.picture)
            print(f"updated {ARGS.picture}")
            return
        self.assertTrue(os.path.exists(ARGS.picture), f"{ARGS.picture} is missing: run with "
                        f"TVX_UPDATE_PICTURES=1 or copy {fresh_path}")
        committed = pictures.read_png(ARGS.picture)
        then = {key: committed.notes.get(key, "?") for key in fresh.notes}
        if then != fresh.notes:
            print(f"{ARGS.picture} was drawn with {then}, this run with {fresh.notes}: pixels "
                  f"not compared; the new picture is {fresh_path}")
            return
        self.assertEqual((committed.width, committed.height), (fresh.width, fresh.height),
                         f"the window changed size: {fresh_path} shows it now")
        self.assertTrue(
            committed.same_pixels(fresh),
            f"{committed.differing_pixels(fresh)} pixels differ from {ARGS.picture}: "
            f"the window changed; {fresh_path} shows it now (TVX_UPDATE_PICTURES=1 copies it)")


if __name__ == "__main__":
    parser = oauth_peer.argument_parser()
    parser.add_argument("--artifacts", required=True, help="where this run's picture goes")
    parser.add_argument("--picture", required=True, help="the committed picture to compare")
    ARGS = parser.parse_args()
    unittest.main(argv=[sys.argv[0]], verbosity=2)
