"""tervanix-sign-in, the terminal's sign-in: status with nothing stored, then
sign-in through the browser against the tests' OpenID Connect peer, status,
sign-out and status again. Status names the account and the expiry and never
shows a token."""

import os
import re
import sys
import unittest

import app_data
import hostsim_runner
import oauth_peer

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

    def test_bad_command_lines(self):
        for arguments in ([], ["sign-on"], ["status", "--expired"], ["sign-in", "--later"]):
            with self.subTest(arguments=arguments):
                finished = self.tool(*arguments)
                self.assertEqual(finished.returncode, 2)
                self.assertIn("usage: tervanix-sign-in", finished.stderr)
        self.assertIn("sign-out", self.tool("--help").stdout)


if __name__ == "__main__":
    ARGS = oauth_peer.argument_parser().parse_args()
    unittest.main(argv=[sys.argv[0]], verbosity=2)
