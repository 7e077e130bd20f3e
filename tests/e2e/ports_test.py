"""The port conflicts a trader meets, with real processes: the desktop app's
bridge holding the port and saying so in the shared status file, and some other
program holding it, on 127.0.0.1 or on ::1 alone (which would otherwise get
every client that tries ::1 first)."""

import os
import socket
import subprocess
import sys
import unittest

import app_data
import hostsim_runner

ARGS = None


def ipv6_loopback_usable():
    try:
        with socket.socket(socket.AF_INET6) as probe:
            probe.bind(("::1", 0))
        return True
    except OSError:
        return False


class OtherProcess:
    """Another process listening on address:port (127.0.0.1 or ::1), as the
    desktop app's bridge or any other program would."""

    def __init__(self, port, address):
        self.process = subprocess.Popen(
            [sys.executable, "-c",
             "import socket,sys,time\n"
             "s=socket.socket(socket.AF_INET6 if ':' in sys.argv[2] else socket.AF_INET)\n"
             "s.bind((sys.argv[2], int(sys.argv[1]))); s.listen()\n"
             "print('listening', flush=True); time.sleep(600)\n", str(port), address],
            stdout=subprocess.PIPE, text=True)
        assert self.process.stdout.readline().strip() == "listening"

    def close(self):
        self.process.kill()
        self.process.wait()


class Ports(unittest.TestCase):
    def require_address(self, address):
        if address == "::1" and not ipv6_loopback_usable():
            self.skipTest("no IPv6 loopback here to hold ::1")

    def setUp(self):
        self.path = app_data.app_data_file(ARGS, "bridge.json")
        os.makedirs(os.path.dirname(self.path), exist_ok=True)

    def write_status(self, text):
        with open(self.path, "w", newline="") as out:
            out.write(text)

    def read_status(self):
        with open(self.path, newline="") as source:
            return source.read()

    def run_bridge(self, port):
        sim, code = hostsim_runner.run(ARGS, ["--duration", "1", "--chart", f"ESZ5:port={port}"])
        self.assertEqual(code, 0, sim.stderr)
        return sim.log()

    def test_the_desktop_apps_bridge_holds_the_port(self):
        for port, address in ((47231, "127.0.0.1"), (47234, "::1")):
            with self.subTest(address=address):
                self.require_address(address)
                desktop = OtherProcess(port, address)
                try:
                    status = ('{\r\n  "port": %d,\r\n  "active": true,\r\n'
                              '  "lastUpdated": "2026-01-02T03:04:05.1230000Z"\r\n}' % port)
                    self.write_status(status)
                    log = self.run_bridge(port)
                    self.assertIn((1, True, "Tervanix Bridge: Port %d is in use by the Tervanix "
                                   "desktop app bridge. Close it, or change the port in the "
                                   "Tervanix Bridge window." % port), log)
                    # The file is the desktop app's: the module leaves it alone.
                    self.assertEqual(self.read_status(), status)
                finally:
                    desktop.close()

    def test_another_program_holds_the_port(self):
        for port, address in ((47232, "127.0.0.1"), (47235, "::1")):
            with self.subTest(address=address):
                self.require_address(address)
                other = OtherProcess(port, address)
                try:
                    for status in ('{"port": %d, "active": false}' % port,
                                   '{"port": %d, "active": true}' % (port + 1)):
                        self.write_status(status)
                        log = self.run_bridge(port)
                        self.assertIn((1, True, f"Tervanix Bridge: port {port} is already in use"),
                                      log, status)
                        self.assertEqual(self.read_status(), status)
                finally:
                    other.close()

    def test_a_clean_run_leaves_the_file_inactive(self):
        port = 47233
        self.run_bridge(port)
        status = self.read_status()
        self.assertTrue(status.startswith('{\r\n  "port": %d,\r\n  "active": false,\r\n'
                                          '  "lastUpdated": "' % port), status)
        self.assertTrue(status.endswith('Z"\r\n}'), status)


if __name__ == "__main__":
    ARGS = hostsim_runner.parse_args()
    unittest.main(argv=[sys.argv[0]], verbosity=2)
