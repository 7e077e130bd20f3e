"""The bridge window in a hostsim run under Wine, worked from another process
with press_button as a user would: opened on load and from the chart's menu,
its texts, the Apply note, Close and reopening, a sign-in that fails while
the window is open, and again after a study update (the module freed, a later
build loaded in its place)."""

import os
import shutil
import socket
import sys
import tempfile
import unittest

import hostsim_runner

ARGS = None

RANGE_NOTE = "Port must be between 1024 and 65535."
CALLBACK_PORT = 31880
PORT_HELD = ("Port 31880 is in use (is the Tervanix desktop app signing in?). "
             "Close it and try again.")


def windows_path(path):
    """A path of this file system as Wine's programs name it."""
    return "Z:" + path.replace("/", "\\")


# A symbol of this test alone: other tests under the same Wine server have
# bridge windows of their own, owned by charts of other symbols.
SYMBOL = "WNDZ5"


class BridgeWindow(unittest.TestCase):
    def press(self, *actions, symbol=SYMBOL):
        code, lines, err = hostsim_runner.press_button(
            ARGS, ["--timeout", "40", "--owner", "hostsim chart 1 " + symbol] + list(actions)
        )
        self.assertEqual(code, 0, err)
        return hostsim_runner.window_texts(lines)

    def test_window_opened_from_the_chart(self):
        # The window opens on load (not signed in) and again from the menu at
        # 1 s; the second menu choice reopens it after Close. The first look
        # waits until the first menu choice is past, so that it cannot clear
        # the note the test makes.
        sim = hostsim_runner.Hostsim(
            ARGS,
            [
                "--chart", SYMBOL + ":port=47460:price=5890.25",
                "--menu", "1@1", "--menu", "1@14",
                "--duration", "20", "--interval", "50",
            ],
        )
        try:
            first = self.press(
                "--until", "1001=Account: Not signed in", "--sleep", "2500", "--texts"
            )
            hidden = self.press(
                "--set-port", "80", "--press", "1005", "--until", "1008=" + RANGE_NOTE,
                "--texts", "--press", "1010", "--until", "visible=0",
            )
            reopened = self.press("--until", "visible=1", "--texts")
        finally:
            code = sim.wait(timeout=120)
        self.assertEqual(code, 0, sim.stderr)

        self.assertEqual(first["title"], "Tervanix Bridge v2.0.0")
        self.assertEqual(first["visible"], "1")
        self.assertEqual(first["1001"], "Account: Not signed in")
        # The server's state as the log tells it: a failed start is the one
        # line the host is asked to show.
        start_failed = any(shown for _, shown, _ in sim.log())
        self.assertEqual(first["1002"], "Server: Stopped" if start_failed else "Server: Running")
        self.assertEqual(first["1003"], "App: Disconnected")
        self.assertEqual(first["1004"], "47460")
        self.assertEqual(first["1006"], "Symbols (1):")
        self.assertEqual(first["1007"], [SYMBOL + "\t5890.25\tchart 1"])
        self.assertEqual(first["1009"], "Sign In")

        self.assertEqual(hidden["1008"], RANGE_NOTE)
        self.assertEqual(hidden["1004"], "80", "a refused port stays as typed")

        # Reopening from the menu drops the note; the typed text stays.
        self.assertNotEqual(reopened["1008"], RANGE_NOTE)
        self.assertEqual(reopened["1004"], "80")

        texts = [text for _, _, text in sim.log()]
        self.assertNotIn("could not create the bridge window", " ".join(texts))
        self.assertEqual(texts[-1], "Tervanix Bridge: shut down (last chart removed)")

    def test_a_failed_sign_in_shows_why_without_reopening(self):
        # Another program holds the sign-in callback port: the note of the
        # begun sign-in gives way to the failure, in red, as soon as a study
        # call has applied it, while the window stays open.
        symbol = "SGNWZ5"
        holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        holder.bind(("127.0.0.1", CALLBACK_PORT))
        holder.listen(1)
        try:
            sim = hostsim_runner.Hostsim(
                ARGS,
                ["--chart", symbol + ":port=47480", "--duration", "16", "--interval", "50"],
            )
            try:
                failed = self.press(
                    "--until", "1001=Account: Not signed in", "--press", "1009",
                    "--until", "1001=Account: Sign in failed", "--until", "1008=" + PORT_HELD,
                    "--texts", "--press", "1010", "--until", "visible=0",
                    symbol=symbol,
                )
            finally:
                code = sim.wait(timeout=120)
        finally:
            holder.close()
        self.assertEqual(code, 0, sim.stderr)
        self.assertEqual(failed["1008"], PORT_HELD)
        self.assertEqual(failed["1009"], "Sign In")
        texts = [text for _, _, text in sim.log()]
        self.assertIn("Tervanix Bridge: sign in failed - " + PORT_HELD, texts)

    def test_window_opens_again_after_a_reload(self):
        # A study update: last calls, the module freed, a later build copied
        # in its place, loaded at the same address, and the chart's study
        # started afresh, which opens the window on load again. A window class
        # left by the first build would send the new window's messages to an
        # address that holds a trap in the second.
        symbol = "RLDWZ5"
        folder = tempfile.mkdtemp(prefix="tvx-update-")
        module = os.path.join(folder, "Tervanix_64.dll")
        shutil.copyfile(ARGS.module, module)
        shutil.copyfile(ARGS.update, module + ".next")
        try:
            sim = hostsim_runner.Hostsim(
                ARGS,
                [
                    "--module", windows_path(module),
                    "--chart", symbol + ":port=47470",
                    "--reload-after", "3", "--duration", "16", "--interval", "50",
                ],
            )
            try:
                hostsim_runner.wait_for_line(sim, "hostsim: loaded")
                os.replace(module + ".next", module)  # the first build stays mapped
                hostsim_runner.wait_for_line(sim, "hostsim: module unloaded and loaded again")
                after = self.press(
                    "--until", "1001=Account: Not signed in", "--texts",
                    "--press", "1010", "--until", "visible=0",
                    symbol=symbol,
                )
            finally:
                code = sim.wait(timeout=120)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        self.assertEqual(code, 0, sim.stderr)
        self.assertEqual(after["title"], "Tervanix Bridge v2.0.0")
        self.assertEqual(after["1004"], "47470")
        self.assertEqual(after["1007"], [symbol + "\t100.00\tchart 1"])

        texts = [text for _, _, text in sim.log()]
        self.assertNotIn("could not create the bridge window", " ".join(texts))
        self.assertEqual(texts.count("Tervanix Bridge v2.0.0 loaded"), 2)
        self.assertEqual(texts.count("Tervanix Bridge: shut down (last chart removed)"), 2)
        self.assertEqual(texts[-1], "Tervanix Bridge: shut down (last chart removed)")

if __name__ == "__main__":
    parser = hostsim_runner.argument_parser()
    parser.add_argument("--module", required=True, help="the built module")
    parser.add_argument("--update", required=True,
                        help="a later build of the module at the same image base")
    ARGS = parser.parse_args()
    unittest.main(argv=[sys.argv[0]], verbosity=2)
