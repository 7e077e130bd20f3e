"""scripts/run.sh end to end on the built tree, headless: it starts the local
identity provider, signs in through a headless browser, and relays both sample
tapes to a node client and its own counting client while serving the viewer
page; at the end of a --duration run, and after a Ctrl-C, every process it
started is gone and its test CA is no longer trusted."""

import argparse
import glob
import hashlib
import os
import signal
import subprocess
import sys
import time
import unittest
import urllib.request

import ws_recorder
from output_lines import OutputLines

ARGS = None
WS_PORT = 47290
VIEWER_PORT = 47291
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


def wait_for_output(output, text, timeout=120):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if any(text in line for line in output.lines()):
            return
        if output.ended():
            break
        time.sleep(0.05)
    raise AssertionError(f"run.sh never printed {text!r}: {output.lines()}")


def processes_of_run(run_dir):
    """Processes that carry the run's environment: everything run.sh started."""
    marker = f"TVX_RUN_DIR={run_dir}".encode()
    found = []
    for environ in glob.glob("/proc/[0-9]*/environ"):
        try:
            with open(environ, "rb") as f:
                if marker in f.read().split(b"\0"):
                    found.append(environ.split("/")[2])
        except OSError:
            pass
    return found


def certificate_body(path):
    with open(path) as f:
        return "".join(line.strip() for line in f if "-----" not in line)


class RunScript(unittest.TestCase):
    def start(self, extra):
        run_dir = os.path.join(ARGS.build, "run")
        command = ["bash", os.path.join(ARGS.root, "scripts", "run.sh"), "--prebuilt", ARGS.build,
                   "--headless-sign-in", "--port", str(WS_PORT),
                   "--viewer-port", str(VIEWER_PORT)] + extra
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   text=True, errors="replace", start_new_session=True)
        self.addCleanup(lambda: process.poll() is None and os.killpg(process.pid, signal.SIGKILL))
        return process, OutputLines(process.stdout), run_dir

    def check_relaying(self, output, run_dir):
        """Signed in, the node client and the counting client get trades of
        both symbols, the viewer page is served. Returns the client and the
        CA files to check after the run."""
        wait_for_output(output, "WebSocket server listening")
        client = ws_recorder.Recorder(ARGS.peers, "record_node.mjs", f"ws://127.0.0.1:{WS_PORT}/")
        self.addCleanup(lambda: client.process.poll() is None and client.process.kill())
        client.wait_for(lambda m: all(any(f'"type":"trade","symbol":"{s}"' in t for t in m)
                                      for s in ("ESZ5", "NQZ5")))
        text = "\n".join(output.lines())
        self.assertIn("signed in as trader@example.com; access valid until", text)
        self.assertIn(f"run.sh: the viewer page: http://127.0.0.1:{VIEWER_PORT}/?port={WS_PORT}",
                      text)
        with urllib.request.urlopen(f"http://127.0.0.1:{VIEWER_PORT}/", timeout=10) as page:
            self.assertIn("<title>Tervanix Bridge viewer</title>", page.read().decode())
        wait_for_output(output, "run.sh: a client received", timeout=30)

        peer_work = os.path.join(run_dir, "oauth-peer")
        anchor = ("/usr/local/share/ca-certificates/tervanix-test-ca-" +
                  hashlib.sha256(peer_work.encode()).hexdigest()[:12] + ".crt")
        self.assertTrue(os.path.exists(anchor), "the test CA is not trusted during the run")
        ca = certificate_body(os.path.join(peer_work, "ca.crt"))
        self.assertIn(ca, certificate_body(SYSTEM_BUNDLE))
        return client, anchor, ca

    def check_left_as_found(self, process, output, run_dir, anchor, ca, code=0):
        self.assertEqual(process.wait(timeout=120), code, "\n".join(output.lines()))
        output.join(timeout=10)
        self.assertIn("run.sh: every process it started has stopped", output.lines())
        self.assertEqual(processes_of_run(run_dir), [])
        self.assertFalse(os.path.exists(anchor))
        self.assertNotIn(ca, certificate_body(SYSTEM_BUNDLE))

    def test_short_run_relays_both_tapes_and_cleans_up(self):
        process, output, run_dir = self.start(["--duration", "12"])
        client, anchor, ca = self.check_relaying(output, run_dir)
        self.check_left_as_found(process, output, run_dir, anchor, ca)
        self.assertEqual(client.finish()[-1], "close 1001")

    def test_ctrl_c_stops_everything(self):
        process, output, run_dir = self.start([])
        _, anchor, ca = self.check_relaying(output, run_dir)
        os.killpg(process.pid, signal.SIGINT)  # what a terminal's Ctrl-C does
        self.check_left_as_found(process, output, run_dir, anchor, ca, code=130)
        self.assertIn("hostsim: all charts closed", output.lines())


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--peers", required=True)
    ARGS = parser.parse_args()
    unittest.main(argv=[sys.argv[0]], verbosity=2)
