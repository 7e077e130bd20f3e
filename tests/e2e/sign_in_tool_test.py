"""tervanix-sign-in, the terminal's sign-in: status with nothing stored, then
sign-in through the browser against the tests' OpenID Connect peer, status,
sign-out and status again. Status names the account and the expiry and never
shows a token. Where no browser opens, the tool prints the address and waits
for the sign-in made there by hand; a wrong command line names the wrong word."""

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
from output_lines import OutputLines

ARGS = None
NOT_SIGNED_IN = "not signed in\n"


class SignInTool(unittest.TestCase):
    def tearDown(self):
        app_data.remove_stored_sign_in(ARGS)

    def tool(self, *arguments):
        finished = hostsim_runner.run_tool(ARGS, ARGS.sign_in_tool, list(arguments))
        finished.stdout = finished.stdout.replace("\r\n", "\n")
        return finished

    def test_status_sign_in_status_sign_out(self):
        credentials = app_data.remove_stored_sign_in(ARGS)
        status = self.tool("status")
        self.assertEqual((status.returncode, status.stdout), (1, NOT_SIGNED_IN), status.stderr)
        signed_out = self.tool("sign-out")
        self.assertEqual((signed_out.returncode, signed_out.stdout),
                         (0, "not signed in; nothing to forget\n"))

        sign_in = self.tool("sign-in")
        self.assertEqual(sign_in.returncode, 0, sign_in.stdout + sign_in.stderr)
        self.assertTrue(sign_in.stdout.endswith("signed in as trader@example.com\n"),
                        sign_in.stdout)
        self.assertTrue(os.path.exists(credentials))
        browsed = oauth_peer.Peer().control("last-browse")
        self.assertIn('"state":"done"', browsed)

        status = self.tool("status")
        self.assertEqual(status.returncode, 0, status.stderr)
        self.assertRegex(status.stdout, r"^signed in as trader@example\.com; access valid until "
                                        r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\n$")
        stored = open(credentials).read()
        for token in re.findall(r'"[A-Za-z0-9+/=_-]{40,}"', stored):
            self.assertNotIn(token.strip('"'), status.stdout)

        signed_out = self.tool("sign-out")
        self.assertEqual((signed_out.returncode, signed_out.stdout), (0, "signed out\n"))
        self.assertFalse(os.path.exists(credentials))
        status = self.tool("status")
        self.assertEqual((status.returncode, status.stdout), (1, NOT_SIGNED_IN))

    def test_expired_sign_in_is_kept_for_the_bridge_to_renew(self):
        sign_in = self.tool("sign-in", "--expired")
        self.assertEqual(sign_in.returncode, 0, sign_in.stdout + sign_in.stderr)
        status = self.tool("status")
        self.assertEqual(status.returncode, 0, status.stderr)
        self.assertEqual(status.stdout, "signed in as trader@example.com; access expired at "
                                        "2000-01-01T00:00:00Z, renewed when the bridge starts\n")

    def test_without_a_browser_the_address_is_printed_and_the_sign_in_waits(self):
        if ARGS.emulator:
            # ShellExecute hands the address to winebrowser and reports that.
            self.skipTest("a browser launch that fails is xdg-open's, tried natively")
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        failing = os.path.join(folder, "failing")
        os.mkdir(failing)
        with open(os.path.join(failing, "xdg-open"), "w") as script:
            script.write("#!/bin/sh\necho 'xdg-open: no method available for opening' >&2\n"
                         "exit 3\n")
        os.chmod(os.path.join(failing, "xdg-open"), 0o755)
        empty = os.path.join(folder, "empty")
        os.mkdir(empty)
        cases = {"no xdg-open at all": empty,
                 "an xdg-open that fails": failing + os.pathsep + os.environ["PATH"]}
        for case, path in cases.items():
            with self.subTest(case=case):
                app_data.remove_stored_sign_in(ARGS)
                tool = subprocess.Popen([ARGS.sign_in_tool, "sign-in"], stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True,
                                        env=dict(os.environ, PATH=path))
                self.addCleanup(lambda t=tool: t.poll() is None and t.kill())
                output = OutputLines(tool.stdout)
                address = self.printed_address(output)
                # Still waiting: the browser opened by hand comes later.
                time.sleep(1)
                self.assertIsNone(tool.poll(), output.lines())
                self.assertEqual(oauth_peer.Peer().control("browse", address), "browsing")
                self.assertEqual(tool.wait(timeout=120), 0, output.lines())
                output.join(timeout=10)
                self.assertEqual(output.lines()[-1], "signed in as trader@example.com")
                self.assertEqual(self.tool("status").returncode, 0)

    def printed_address(self, output, timeout=30):
        prompt = "Open this address in a browser to sign in (waiting up to 5 minutes):"
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            lines = output.lines()
            if prompt in lines and len(lines) > lines.index(prompt) + 1:
                self.assertEqual(lines[lines.index(prompt) - 1], "No browser could be opened here.")
                address = lines[lines.index(prompt) + 1]
                self.assertRegex(address, r"^  https://localhost:\d+/.*[?&]code_challenge=")
                return address.strip()
            if output.ended():
                break
            time.sleep(0.05)
        raise AssertionError(f"no address to open by hand: {output.lines()}")

    def test_bad_command_lines(self):
        cases = [([], "no command given (sign-in, sign-out or status)"),
                 (["sign-on"], 'unknown command "sign-on" (sign-in, sign-out or status)'),
                 (["sign\x01in"], 'unknown command "sign\\x01in"'),
                 (["status", "--expired"], 'status takes no options: "--expired"'),
                 (["sign-out", "now"], 'sign-out takes no options: "now"'),
                 (["sign-in", "--later"], 'sign-in has no option "--later" (only --expired)'),
                 (["sign-in", "--expired", "x"], 'sign-in has no option "x"')]
        for arguments, named in cases:
            with self.subTest(arguments=arguments):
                finished = self.tool(*arguments)
                self.assertEqual(finished.returncode, 2)
                first, _, rest = finished.stderr.partition("\n")
                self.assertTrue(first.startswith("tervanix-sign-in: " + named), first)
                self.assertIn("usage: tervanix-sign-in", rest)
                self.assertEqual(finished.stdout, "")
        self.assertIn("sign-out", self.tool("--help").stdout)


if __name__ == "__main__":
    ARGS = oauth_peer.argument_parser().parse_args()
    unittest.main(argv=[sys.argv[0]], verbosity=2)
