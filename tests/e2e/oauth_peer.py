"""Drives the OpenID Connect peer of the tests (tests/peers/oauth) through its
control endpoints. The peer's address and the test CA come from the
environment the CTest fixture sets up."""

import os
import ssl
import time
import urllib.request

import hostsim_runner


def argument_parser():
    """The command line of the end-to-end tests that sign in against the peer:
    hostsim_runner's, the tervanix-sign-in tool, the sample tapes and the WebSocket
    clients (tests/peers/ws)."""
    parser = hostsim_runner.argument_parser()
    parser.add_argument("--sign-in-tool", required=True)
    parser.add_argument("--samples", required=True)
    parser.add_argument("--peers", required=True)
    return parser


class Peer:
    def __init__(self):
        self.url = os.environ["TVX_OAUTH_PEER_URL"]
        self.context = ssl.create_default_context(cafile=os.environ["NODE_EXTRA_CA_CERTS"])

    def control(self, name, body=""):
        request = urllib.request.Request(f"{self.url}/control/{name}", data=body.encode(),
                                         method="POST")
        with urllib.request.urlopen(request, context=self.context, timeout=30) as reply:
            return reply.read().decode()

    def hold_tokens(self):
        self.control("hold-token", "hold")

    def release_tokens(self):
        self.control("hold-token", "release")

    def wait_for_held_tokens(self, count, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if int(self.control("held-tokens")) >= count:
                return
            time.sleep(0.1)
        raise AssertionError("no token request reached the peer")
