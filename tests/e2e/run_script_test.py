"""scripts/run.sh end to end on the built tree, headless: it starts the local
identity provider, signs in through a headless browser, and relays both sample
tapes to a node client and its own counting client while serving the viewer
page; at the end of a --duration run, and after a Ctrl-C (while it relays, or
during the sign-in), every process it started is gone and its test CA is no
longer trusted. A second run on the same tree is refused at once and leaves the
first alone; a --no-sign-in run after a signed-in one runs signed out; a wrong
argument fails before anything is installed, built or started."""

import argparse
import glob
import hashlib
import json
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


def run_sh():
    return ["bash", os.path.join(ARGS.root, "scripts", "run.sh")]


def run_briefly(arguments, timeout=30):
    """run.sh with ARGUMENTS, expected to end by itself within TIMEOUT; past
    it, everything it started (an install, a build) is stopped with it."""
    process = subprocess.Popen(run_sh() + arguments, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        stdout, stderr = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        stdout, stderr = process.communicate()
        raise AssertionError(f"run.sh {arguments} still ran after {timeout} s: {stdout}{stderr}")
    return subprocess.CompletedProcess(process.args, process.returncode, stdout, stderr)


def anchor_of(run_dir):
    return ("/usr/local/share/ca-certificates/tervanix-test-ca-" +
            hashlib.sha256(os.path.join(run_dir, "oauth-peer").encode()).hexdigest()[:12] + ".crt")


class RunScript(unittest.TestCase):
    def start(self, extra):
        run_dir = os.path.join(ARGS.build, "run")
        command = run_sh() + ["--prebuilt", ARGS.build, "--headless-sign-in", "--port", str(WS_PORT),
                              "--viewer-port", str(VIEWER_PORT)] + extra
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   text=True, errors="replace", start_new_session=True)
        self.addCleanup(self.stop_leftovers, run_dir)
        self.addCleanup(lambda: process.poll() is None and os.killpg(process.pid, signal.SIGKILL))
        return process, OutputLines(process.stdout), run_dir

    @staticmethod
    def stop_leftovers(run_dir):
        """After a run that failed its test: what it left running, and its CA,
        go, so that the next case and the machine start clean."""
        for pid in processes_of_run(run_dir):
            try:
                os.kill(int(pid), signal.SIGKILL)
            except OSError:
                pass
        if os.path.exists(anchor_of(run_dir)):
            subprocess.run([os.path.join(ARGS.root, "tests", "peers", "oauth", "peer.sh"), "stop",
                            os.path.join(run_dir, "oauth-peer")], check=False)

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
        anchor = anchor_of(run_dir)
        self.assertTrue(os.path.exists(anchor), "the test CA is not trusted during the run")
        # The sign-in is the run's own, kept in its folder.
        self.assertTrue(os.path.exists(os.path.join(run_dir, "config", "Tervanix",
                                                    "sierra_auth.json")))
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

    def test_short_run_then_a_run_without_sign_in(self):
        process, output, run_dir = self.start(["--duration", "12"])
        client, anchor, ca = self.check_relaying(output, run_dir)
        self.check_left_as_found(process, output, run_dir, anchor, ca)
        self.assertEqual(client.finish()[-1], "close 1001")

        # The sign-in the run above left behind is not used: no feeds, no trades.
        process, output, run_dir = self.start(["--no-sign-in", "--duration", "30"])
        wait_for_output(output, "feed registered: NQZ5")
        client = ws_recorder.Recorder(ARGS.peers, "record_node.mjs", f"ws://127.0.0.1:{WS_PORT}/")
        self.addCleanup(lambda: client.process.poll() is None and client.process.kill())
        client.wait_for(lambda m: any(json.loads(t)["type"] == "feeds" for t in m))
        wait_for_output(output, "run.sh: a client received", timeout=30)
        greeting = json.loads(client.messages()[0])
        self.assertEqual((greeting["type"], greeting["feeds"]), ("feeds", []))
        os.killpg(process.pid, signal.SIGINT)
        self.assertEqual(process.wait(timeout=120), 130)
        output.join(timeout=10)
        text = "\n".join(output.lines())
        self.assertIn("run.sh: running signed out (--no-sign-in)", text)
        self.assertNotIn("sign in for", text)  # restored or refreshed
        self.assertNotIn('"type":"trade"', "\n".join(client.finish()))
        self.assertIn("trades none; 0 quotes", text)
        self.assertIn("run.sh: every process it started has stopped", output.lines())
        self.assertEqual(processes_of_run(run_dir), [])

    def test_ctrl_c_stops_everything_and_a_second_run_is_refused(self):
        process, output, run_dir = self.start([])
        _, anchor, ca = self.check_relaying(output, run_dir)

        # A second run on the same tree stops at once, names the first, and
        # touches nothing of it: the first relays on to a new client.
        second, second_output, _ = self.start(["--duration", "5"])
        self.assertEqual(second.wait(timeout=30), 1)
        second_output.join(timeout=10)
        self.assertEqual(second_output.lines(), [
            f"run.sh: another run (pid {process.pid}) is using {run_dir}; stop it first (Ctrl-C "
            "in its terminal), or give this one a build tree of its own with --prebuilt"])
        client = ws_recorder.Recorder(ARGS.peers, "record_node.mjs", f"ws://127.0.0.1:{WS_PORT}/")
        self.addCleanup(lambda: client.process.poll() is None and client.process.kill())
        client.wait_for(lambda m: sum('"type":"trade"' in t for t in m) >= 20)
        self.assertIn(ca, certificate_body(SYSTEM_BUNDLE))

        os.killpg(process.pid, signal.SIGINT)  # what a terminal's Ctrl-C does
        self.check_left_as_found(process, output, run_dir, anchor, ca, code=130)
        self.assertIn("hostsim: all charts closed", output.lines())

    def test_ctrl_c_during_the_sign_in(self):
        process, output, run_dir = self.start([])
        wait_for_output(output, "run.sh: signing in with a headless browser")
        os.killpg(process.pid, signal.SIGINT)
        self.assertEqual(process.wait(timeout=60), 130, "\n".join(output.lines()))
        output.join(timeout=10)
        lines = output.lines()
        self.assertEqual(lines[-2:], [
            "run.sh: stopped the local identity provider; its test CA is no longer trusted",
            "run.sh: every process it started has stopped"])
        self.assertFalse(any(line.startswith("hostsim:") or "viewer page" in line
                             for line in lines), lines)
        self.assertEqual(processes_of_run(run_dir), [])
        self.assertFalse(os.path.exists(anchor_of(run_dir)))

    def test_wrong_arguments_fail_before_any_work(self):
        # Without --prebuilt: a check that came after the install and build
        # would show their output, and take minutes rather than this bound.
        cases = [(["--port"], "run.sh: --port needs a value"),
                 (["--port", "abc"], 'run.sh: --port takes a port number from 1024 to 65535, not "abc"'),
                 (["--viewer-port", "80"],
                  'run.sh: --viewer-port takes a port number from 1024 to 65535, not "80"'),
                 (["--port", "47290", "--viewer-port", "47290"],
                  "run.sh: --port and --viewer-port are both 47290"),
                 (["--prebuilt", "/nonexistent"],
                  "run.sh: --prebuilt /nonexistent: no CMakeCache.txt there (a built tree, such as "
                  "build/native)"),
                 (["sign-in"], 'run.sh: unknown argument "sign-in" (options begin with --)')]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                finished = run_briefly(arguments)
                self.assertEqual((finished.returncode, finished.stdout), (2, ""))
                self.assertEqual(finished.stderr.splitlines(),
                                 [message, "run.sh: see bash scripts/run.sh --help"])
        # A hostsim option misspelt: refused before the sign-in starts.
        finished = run_briefly(["--prebuilt", ARGS.build, "--duraton", "5"])
        self.assertEqual(finished.returncode, 2)
        self.assertIn("run.sh: unknown option --duraton (neither run.sh's nor hostsim's)",
                      finished.stderr)
        self.assertNotIn("identity provider", finished.stdout)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--peers", required=True)
    ARGS = parser.parse_args()
    unittest.main(argv=[sys.argv[0]], verbosity=2)
