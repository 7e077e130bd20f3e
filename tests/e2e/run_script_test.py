"""scripts/run.sh end to end on the built tree, headless: it starts the local
identity provider, signs in through a headless browser, and relays both sample
tapes to a node client and its own counting client while serving the viewer
page; at the end of a --duration run, and after a Ctrl-C (while it relays, or
during the sign-in), every process it started is gone and its test CA is no
longer trusted, and a Ctrl-C is answered at once with what the run waits for.
A second run on the same tree is refused at once and leaves the first alone; a
--no-sign-in run after a signed-in one runs signed out; a wrong argument
(hostsim's too) or a port the run needs held by another program fails before
anything is installed, built or started. A demo run and a run in a network
namespace of its own (cmake/in-private-network.sh), both on the fixed ports,
relay side by side.

The runs keep their lock and sign-in in a folder of the test's own
(TVX_RUN_DIR), never that of a real run of the same tree; CMake runs this test
in a network namespace of its own where one can be made."""

import argparse
import glob
import hashlib
import json
import os
import signal
import socket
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
IDENTITY_PROVIDER_PORT = 31843
CALLBACK_PORT = 31880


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


def in_private_network():
    return [os.path.join(ARGS.root, "cmake", "in-private-network.sh")]


def run_dir_named(name):
    return os.path.join(ARGS.build, "test-home", name)


def environment(run_dir):
    return dict(os.environ, TVX_RUN_DIR=run_dir)


def network_namespace():
    return os.readlink("/proc/self/ns/net")


def run_briefly(arguments, timeout=30):
    """run.sh with ARGUMENTS, expected to end by itself within TIMEOUT; past
    it, everything it started (an install, a build) is stopped with it."""
    process = subprocess.Popen(run_sh() + arguments, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, start_new_session=True,
                               env=environment(run_dir_named("run-script")))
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
    def start(self, extra, ports=None, run_dir=None, prefix=()):
        """run.sh on the built tree; PORTS replace the test's own WebSocket and
        viewer ports, PREFIX goes before the command."""
        run_dir = run_dir or run_dir_named("run-script")
        if ports is None:
            ports = ["--port", str(WS_PORT), "--viewer-port", str(VIEWER_PORT)]
        command = (list(prefix) + run_sh() + ["--prebuilt", ARGS.build, "--headless-sign-in"] +
                   ports + extra)
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   text=True, errors="replace", start_new_session=True,
                                   env=environment(run_dir))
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

    def check_relaying(self, output, run_dir, ws_port=WS_PORT, viewer_port=VIEWER_PORT):
        """Signed in, the node client and the counting client get trades of
        both symbols, the viewer page is served. Returns the client and the
        CA files to check after the run."""
        wait_for_output(output, "WebSocket server listening")
        client = ws_recorder.Recorder(ARGS.peers, "record_node.mjs", f"ws://127.0.0.1:{ws_port}/")
        self.addCleanup(lambda: client.process.poll() is None and client.process.kill())
        client.wait_for(lambda m: all(any(f'"type":"trade","symbol":"{s}"' in t for t in m)
                                      for s in ("ESZ5", "NQZ5")))
        text = "\n".join(output.lines())
        self.assertIn("signed in as trader@example.com; access valid until", text)
        address = f"http://127.0.0.1:{viewer_port}/"
        if ws_port != 5050:
            address += f"?port={ws_port}"
        self.assertIn(f"run.sh: the viewer page: {address}", text)
        with urllib.request.urlopen(f"http://127.0.0.1:{viewer_port}/", timeout=10) as page:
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

    def check_said_at_once(self, lines, beginning):
        """A stopping run names what it waits for before the wait, that is
        before the identity provider's stop (hostsim, the sign-in and its
        browser may or may not have ended by then: they had the Ctrl-C too)."""
        stopping = [i for i, line in enumerate(lines) if line.startswith("run.sh: stopping;")]
        self.assertEqual(len(stopping), 1, lines)
        line = lines[stopping[0]]
        self.assertTrue(line.startswith(beginning), line)
        self.assertTrue(line.endswith("the local identity provider to stop and its test CA to "
                                      "leave the trusted roots (about 10 s)"), line)
        self.assertLess(stopping[0], lines.index(
            "run.sh: stopped the local identity provider; its test CA is no longer trusted"))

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
        self.check_said_at_once(output.lines(), "run.sh: stopping; waiting for the viewer "
                                "page's server, the client counting messages, ")

    def test_ctrl_c_during_the_sign_in(self):
        process, output, run_dir = self.start([])
        wait_for_output(output, "run.sh: signing in with a headless browser")
        os.killpg(process.pid, signal.SIGINT)
        self.assertEqual(process.wait(timeout=60), 130, "\n".join(output.lines()))
        output.join(timeout=10)
        lines = output.lines()
        self.check_said_at_once(lines, "run.sh: stopping; waiting for ")
        self.assertEqual(lines[-2:], [
            "run.sh: stopped the local identity provider; its test CA is no longer trusted",
            "run.sh: every process it started has stopped"])
        self.assertFalse(any(line.startswith("hostsim:") or "viewer page" in line
                             for line in lines), lines)
        self.assertEqual(processes_of_run(run_dir), [])
        self.assertFalse(os.path.exists(anchor_of(run_dir)))

    def test_wrong_arguments_and_held_ports_refused_before_any_work(self):
        """One table: each is refused with nothing on standard output, that is
        before any install, build step or process. The cases without
        --prebuilt would show the install and the build otherwise, and take
        minutes rather than the bound of run_briefly."""
        see_help = "run.sh: see bash scripts/run.sh --help"
        prebuilt = ["--prebuilt", ARGS.build]
        ports = ["--port", str(WS_PORT), "--viewer-port", str(VIEWER_PORT)]
        cases = [
            # (arguments, port held meanwhile, exit code, standard error)
            (["--port"], None, 2, ["run.sh: --port needs a value", see_help]),
            (["--port", "abc"], None, 2,
             ['run.sh: --port takes a port number from 1024 to 65535, not "abc"', see_help]),
            (["--viewer-port", "80"], None, 2,
             ['run.sh: --viewer-port takes a port number from 1024 to 65535, not "80"', see_help]),
            (["--port", "47290", "--viewer-port", "47290"], None, 2,
             ["run.sh: --port and --viewer-port are both 47290", see_help]),
            (["--port", str(CALLBACK_PORT)], None, 2,
             [f"run.sh: --port {CALLBACK_PORT} is the sign-in's callback port", see_help]),
            (["--viewer-port", str(IDENTITY_PROVIDER_PORT)], None, 2,
             [f"run.sh: --viewer-port {IDENTITY_PROVIDER_PORT} is the local identity provider's "
              "port", see_help]),
            (["--prebuilt", "/nonexistent"], None, 2,
             ["run.sh: --prebuilt /nonexistent: no CMakeCache.txt there (a built tree, such as "
              "build/native)", see_help]),
            (["sign-in"], None, 2, ['run.sh: unknown argument "sign-in" (options begin with --)',
                                    see_help]),
            # hostsim's options and values, by hostsim's own parser.
            (prebuilt + ["--bogus"], None, 2,
             ["run.sh: hostsim: unknown option --bogus (see --help)", see_help]),
            (prebuilt + ["--duration", "abc"], None, 2,
             ["run.sh: hostsim: bad --duration abc (seconds, 0 or more)", see_help]),
            (prebuilt + ["--duration"], None, 2,
             ["run.sh: hostsim: --duration needs a value (see --help)", see_help]),
            (prebuilt + ["--menu", "3"], None, 2,
             ["run.sh: hostsim: --menu names chart 3 but there are only 2 charts", see_help]),
            # ...its tapes, and the inputs against the limits of the study's defaults pass.
            (prebuilt + ["--chart", "YMZ5:tape=/nonexistent"], None, 2,
             ["run.sh: hostsim: cannot read tape /nonexistent", see_help]),
            (prebuilt + ["--chart", "YMZ5:port=80"], None, 2,
             ['run.sh: hostsim: input "WebSocket Port" of chart 3 is 80, outside the study\'s '
              "limits 1024 to 65535", see_help]),
            # Ports held by another program: every one the run needs.
            (ports, WS_PORT, 1,
             [f"run.sh: port {WS_PORT} (the bridge's WebSocket server) is in use by another "
              "program; choose another with --port"]),
            (ports, VIEWER_PORT, 1,
             [f"run.sh: port {VIEWER_PORT} (the viewer page) is in use by another program; choose "
              "another with --viewer-port"]),
            (ports, IDENTITY_PROVIDER_PORT, 1,
             [f"run.sh: port {IDENTITY_PROVIDER_PORT} (the local identity provider) is in use by "
              "another program; is a sign-in test or another run.sh running? (or run with "
              "--no-sign-in)"]),
            (prebuilt + ports, CALLBACK_PORT, 1,
             [f"run.sh: port {CALLBACK_PORT} (the sign-in's callback) is in use by another "
              "program; is another sign-in running? (or run with --no-sign-in)"]),
        ]
        for arguments, held, code, message in cases:
            with self.subTest(arguments=arguments, held=held):
                holder = None
                try:
                    if held is not None:
                        holder = socket.create_server(("127.0.0.1", held))
                except OSError:
                    pass  # held already, by a run of this machine outside a namespace of ours
                try:
                    finished = run_briefly(arguments)
                finally:
                    if holder is not None:
                        holder.close()
                self.assertEqual((finished.returncode, finished.stdout, finished.stderr.splitlines()),
                                 (code, "", message))
                self.assertFalse(os.path.exists(anchor_of(run_dir_named("run-script"))))

    def test_beside_a_demo_both_on_the_fixed_ports(self):
        """A demo streams on the fixed ports (5050, 8050, 31843, 31880) from a
        run folder of its own, as from another clone; a run in a network
        namespace of its own, on the same ports, signs in, relays and ends
        beside it, and the demo relays on, its CA still trusted."""
        if os.environ.get("TVX_PRIVATE_NETWORK") != "1":
            self.skipTest("no network namespace of its own for this test: the demo would take "
                          "the machine's fixed ports")
        alone = subprocess.run(in_private_network() + ["readlink", "/proc/self/ns/net"],
                               capture_output=True, text=True)
        if alone.stdout.strip() == network_namespace():
            self.skipTest(alone.stderr.strip())
        demo, demo_output, demo_dir = self.start([], ports=[], run_dir=run_dir_named("run-demo"))
        _, demo_anchor, demo_ca = self.check_relaying(demo_output, demo_dir, 5050, 8050)

        beside, output, run_dir = self.start(["--duration", "15"], ports=[],
                                             prefix=in_private_network())
        self.assertEqual(beside.wait(timeout=180), 0, "\n".join(output.lines()))
        output.join(timeout=10)
        text = "\n".join(output.lines())
        self.assertIn("signed in as trader@example.com; access valid until", text)
        self.assertIn("run.sh: the viewer page: http://127.0.0.1:8050/", text)
        self.assertRegex(text, r"run\.sh: a client received .*trades ESZ5 \d+, NQZ5 \d+")
        self.assertIn("run.sh: every process it started has stopped", output.lines())
        self.assertEqual(processes_of_run(run_dir), [])
        self.assertFalse(os.path.exists(anchor_of(run_dir)))

        client = ws_recorder.Recorder(ARGS.peers, "record_node.mjs", "ws://127.0.0.1:5050/")
        self.addCleanup(lambda: client.process.poll() is None and client.process.kill())
        client.wait_for(lambda m: sum('"type":"trade"' in t for t in m) >= 20)
        self.assertIn(demo_ca, certificate_body(SYSTEM_BUNDLE))
        os.killpg(demo.pid, signal.SIGINT)
        self.check_left_as_found(demo, demo_output, demo_dir, demo_anchor, demo_ca, code=130)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--peers", required=True)
    ARGS = parser.parse_args()
    unittest.main(argv=[sys.argv[0]], verbosity=2)
