"""The bridge on a machine without IPv6: in a network namespace of its own,
whose loopback interface has no ::1, it runs on 127.0.0.1 alone on the usual
port and serves clients there, and the sign-in's callback listener waits for
the browser on 127.0.0.1 alone.

The script runs itself again inside the namespace. Where no such namespace can
be made here, it says so in one line and exits with SKIP_CODE, which CTest
reports as skipped."""

import errno
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

import hostsim_runner
import ws_recorder

ARGS = None
SKIP_CODE = 77
INSIDE = "TVX_NO_IPV6_NAMESPACE"
PORT = 5050


def skip(reason):
    print(f"no_ipv6_test: skipped: {reason}", flush=True)
    sys.exit(SKIP_CODE)


def unshare_command():
    # Root makes a network namespace directly; anyone else needs a user
    # namespace to be root in.
    return ["unshare", "--net"] + ([] if os.geteuid() == 0 else ["--map-root-user"])


def run_inside_namespace():
    """Runs this script in a new network namespace and exits with its status."""
    if shutil.which("unshare") is None:
        skip("no unshare command to make a network namespace with")
    probe = subprocess.run(unshare_command() + ["true"], capture_output=True, text=True)
    if probe.returncode != 0:
        skip("cannot make a network namespace here: " + " ".join(probe.stderr.split()))
    command = unshare_command() + [sys.executable, "-u"] + sys.argv
    sys.exit(subprocess.run(command, env=dict(os.environ, **{INSIDE: "1"})).returncode)


def ipv6_loopback_error():
    """The error binding ::1 gives here, or None when it binds."""
    try:
        with socket.socket(socket.AF_INET6) as probe:
            probe.bind(("::1", 0))
    except OSError as failure:
        return failure.errno
    return None


def take_ipv6_away():
    """Brings the namespace's loopback up with 127.0.0.1 alone."""
    up = subprocess.run(["ip", "link", "set", "lo", "up"], capture_output=True, text=True)
    if up.returncode != 0:
        skip("cannot bring the namespace's loopback up: " + " ".join(up.stderr.split()))
    try:
        with open("/proc/sys/net/ipv6/conf/lo/disable_ipv6", "w") as setting:
            setting.write("1")
    except OSError:
        subprocess.run(["ip", "-6", "addr", "flush", "dev", "lo"], capture_output=True)
    found = ipv6_loopback_error()
    if found not in (errno.EADDRNOTAVAIL, errno.EAFNOSUPPORT):
        skip(f"::1 is still there in the namespace (binding it gives {found})")


def link_or_copy(source, target):
    """Shares the prefix's files that Wine only reads; copies the registry and
    the users' folders, which a run writes."""
    if source.endswith(".reg") or f"{os.sep}drive_c{os.sep}users{os.sep}" in source:
        return shutil.copy2(source, target)
    try:
        os.link(source, target)
    except OSError:
        shutil.copy2(source, target)
    return target


def private_wine_prefix():
    """A copy of the tests' Wine prefix, so that a Wine server of its own starts
    in this namespace: one already running for the shared prefix would make the
    bridge's sockets in the machine's own network."""
    shared = os.environ.get("TVX_WINEPREFIX") or os.path.join(
        os.environ.get("TMPDIR", "/tmp"), "tervanix-wine")
    copy = tempfile.mkdtemp(prefix="no-ipv6-wineprefix-", dir=os.path.dirname(shared))
    # Without one to copy, the Wine wrapper makes the prefix afresh.
    if os.path.isdir(shared):
        shutil.copytree(shared, copy, symlinks=True, dirs_exist_ok=True,
                        copy_function=link_or_copy)
    os.environ["TVX_WINEPREFIX"] = copy
    return copy


def end_wine(prefix):
    subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=prefix))
    subprocess.run(["wineserver", "-w"], env=dict(os.environ, WINEPREFIX=prefix))
    shutil.rmtree(prefix, ignore_errors=True)


class NoIpv6(unittest.TestCase):
    def test_the_bridge_runs_on_127_0_0_1_alone_and_serves_clients(self):
        sim = hostsim_runner.Hostsim(
            ARGS, ["--duration", "8", "--chart", f"ESZ5:port={PORT}"])
        try:
            hostsim_runner.wait_for_line(
                sim, f"Tervanix Bridge: WebSocket server listening on ws://localhost:{PORT}/")
            client = ws_recorder.Recorder(ARGS.peers, "record_node.mjs",
                                          f"ws://127.0.0.1:{PORT}/")
            client.wait_for(lambda messages: any(
                json.loads(text).get("type") == "feeds" for text in messages))
        finally:
            code = sim.wait(timeout=120)
        self.assertEqual(code, 0, sim.stderr)
        self.assertIn("close 1001", client.finish())
        shown = [text for _, show, text in sim.log() if show]
        self.assertEqual(shown, [], "no error or warning on a machine without IPv6")

    def test_the_sign_in_listener_waits_on_127_0_0_1_alone(self):
        # The listener's own tests, on its fixed port: each begins a sign-in
        # and completes or refuses it over 127.0.0.1.
        finished = hostsim_runner.run_tool(
            ARGS, ARGS.auth_tests, ["--gtest_filter=ListenerTest.*"], timeout=240)
        self.assertEqual(finished.returncode, 0, finished.stdout + finished.stderr)
        self.assertIn("[  PASSED  ]", finished.stdout)


if __name__ == "__main__":
    parser = hostsim_runner.argument_parser()
    parser.add_argument("--peers", required=True, help="tests/peers/ws")
    parser.add_argument("--auth-tests", required=True, help="the auth_tests executable")
    ARGS = parser.parse_args()
    if not os.environ.get(INSIDE):
        run_inside_namespace()
    take_ipv6_away()
    prefix = private_wine_prefix() if ARGS.emulator else None
    try:
        result = unittest.main(argv=[sys.argv[0]], verbosity=2, exit=False).result
    finally:
        if prefix:
            end_wine(prefix)
    sys.exit(0 if result.wasSuccessful() else 1)
