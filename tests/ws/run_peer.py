#!/usr/bin/python3
"""Runs one real WebSocket client against ws_peer_server.

Usage: run_peer.py PEER PEERS_DIR SERVER_COMMAND...

Starts the server (natively or through Wine) on a free loopback port, runs the
peer (node's ws, Python's websockets or headless Chromium) against it, then
closes the server's input so that it stops. Passes when the peer reports every
step done and the server logged no drop and saw the peer come and go.
"""

import os
import queue
import socket
import subprocess
import sys
import threading
import time

SERVER_START_SECONDS = 120  # Wine may have to bring its prefix up first
PEER_SECONDS = 120


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def peer_command(peer, peers_dir, port):
    if peer == "node":
        return ["node", os.path.join(peers_dir, "node_peer.mjs"), f"ws://localhost:{port}/"]
    if peer == "python":
        return ["/usr/bin/python3", os.path.join(peers_dir, "python_peer.py"),
                f"ws://127.0.0.1:{port}/feed?from=python"]
    if peer == "chromium":
        return ["node", os.path.join(peers_dir, "chromium_peer.mjs"), f"ws://localhost:{port}/"]
    raise SystemExit(f"unknown peer {peer}")


class Server:
    def __init__(self, command, port, arguments=()):
        self.lines = []
        self.process = subprocess.Popen(
            command + [str(port)] + list(arguments), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT, text=True, errors="replace")
        self._queue = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self._queue.put(line.rstrip("\n"))
        self._queue.put(None)

    def wait_for_start(self):
        """True once listening, False when the start failed."""
        deadline = time.monotonic() + SERVER_START_SECONDS
        while time.monotonic() < deadline:
            try:
                line = self._queue.get(timeout=1)
            except queue.Empty:
                continue
            if line is None:
                return False
            self.lines.append(line)
            if line.startswith("listening "):
                return True
            if line.startswith("start failed"):
                return False
        return False

    def finish(self):
        self.process.stdin.close()
        try:
            code = self.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            code = self.process.wait()
        while True:
            try:
                line = self._queue.get(timeout=10)
            except queue.Empty:
                break
            if line is None:
                break
            self.lines.append(line)
        return code


def main():
    if len(sys.argv) < 4:
        raise SystemExit(__doc__)
    peer, peers_dir, server_command = sys.argv[1], sys.argv[2], sys.argv[3:]
    server_command = [part for part in server_command if part]

    server = None
    for _ in range(3):  # another program may take the free port first
        port = free_port()
        server = Server(server_command, port)
        if server.wait_for_start():
            break
        server.finish()
        print("\n".join(server.lines))
        server = None
    if server is None:
        print("run_peer: the server did not start")
        return 1

    try:
        result = subprocess.run(peer_command(peer, peers_dir, port), timeout=PEER_SECONDS,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                errors="replace")
        peer_output, peer_code = result.stdout, result.returncode
    except subprocess.TimeoutExpired as timeout:
        peer_output, peer_code = str(timeout.output or ""), "timeout"
    server_code = server.finish()

    print(f"--- {peer} peer (exit {peer_code})")
    print(peer_output.rstrip())
    print(f"--- server (exit {server_code})")
    print("\n".join(server.lines))

    problems = []
    if peer_code != 0:
        problems.append(f"the {peer} peer failed")
    if server_code != 0:
        problems.append(f"the server exited with {server_code}")
    logged = [line[len("log: "):] for line in server.lines if line.startswith("log: ")]
    if any("dropped" in line for line in logged):
        problems.append("the server dropped a client")
    if not any(line.endswith(" connected") for line in logged):
        problems.append("the server saw no client")
    if not any(line.endswith(" disconnected") for line in logged):
        problems.append("no client left before the stop")
    if "Tervanix Bridge: WebSocket server stopped" not in logged:
        problems.append("the server did not stop")
    for problem in problems:
        print(f"run_peer: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
