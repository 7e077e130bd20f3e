#!/usr/bin/python3
"""The server built with an origin list (ws_origin_peer_server: allowed are
http://allowed.test and HTTPS://App.Example:8443): web pages in headless
Chromium from allowed and refused origins, raw clients with and without an
Origin header, the 403's exact bytes and the one warning line.

Usage: allowed_origins_test.py PEERS_DIR SERVER_COMMAND...
"""

import json
import os
import socket
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_peer import Server, free_port  # noqa: E402

FORBIDDEN = b"HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"
KEY_LINES = b"Upgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
SWITCHING = (b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
             b"Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n")
REFUSED_LINE = "Tervanix Bridge: refused a connection from the web page at "


def handshake(port, origin_line):
    """Sends an upgrade request with `origin_line` (bytes, may be empty) and
    returns what came back before the server closed, or the first 200 bytes
    after the 101 and the greeting's frame header."""
    with socket.create_connection(("127.0.0.1", port), timeout=30) as client:
        client.sendall(b"GET /feed HTTP/1.1\r\nHost: localhost\r\n" + origin_line + KEY_LINES + b"\r\n")
        got = b""
        while len(got) < len(SWITCHING) + 2:
            chunk = client.recv(4096)
            if not chunk:
                break
            got += chunk
        return got


def main():
    peers_dir, server_command = sys.argv[1], [part for part in sys.argv[2:] if part]
    port = free_port()
    server = Server(server_command, port)
    if not server.wait_for_start():
        server.finish()
        print("\n".join(server.lines))
        return 1

    problems = []
    try:
        # Native clients send no Origin: always admitted.
        if not handshake(port, b"").startswith(SWITCHING):
            problems.append("a client without Origin was not admitted")
        # A refused origin gets exactly the 403 and the connection closes. Its
        # control byte must show as an escape in the warning.
        got = handshake(port, b"Origin: http://e\x01vil.test\r\n")
        if got != FORBIDDEN:
            problems.append(f"a refused origin got {got!r}")
        # The comparison ignores letter case.
        if not handshake(port, b"Origin: HTTP://ALLOWED.TEST\r\n").startswith(SWITCHING):
            problems.append("an allowed origin in capitals was refused")

        origins = ["http://allowed.test", "https://app.example:8443", "http://refused.test",
                   "https://app.example"]
        pages = subprocess.run(
            ["node", os.path.join(peers_dir, "origin_pages.mjs"), f"ws://localhost:{port}/"] + origins,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=180)
        print(pages.stdout.rstrip())
        results = {}
        for line in pages.stdout.splitlines():
            if line.startswith("{"):
                entry = json.loads(line)
                results[entry["origin"]] = entry["result"]
        expected = {"http://allowed.test": "greeted", "https://app.example:8443": "greeted",
                    "http://refused.test": "refused", "https://app.example": "refused"}
        if results != expected:
            problems.append(f"pages: {results}, expected {expected}")
    finally:
        server_code = server.finish()
    print("\n".join(server.lines))

    logged = [line[len("log: "):] for line in server.lines if line.startswith("log: ")]
    refusals = [line for line in logged if line.startswith(REFUSED_LINE)]
    # Three refusals within the minute: one line, naming the first.
    if refusals != [REFUSED_LINE + "http://e\\x01vil.test (origin not allowed)"]:
        problems.append(f"refusal lines: {refusals}")
    if server_code != 0:
        problems.append(f"the server exited with {server_code}")
    for problem in problems:
        print(f"allowed_origins_test: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
