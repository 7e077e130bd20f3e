#!/usr/bin/python3
"""Which web pages and programs may open the server: ws_origin_peer_server
(built with http://allowed.test and HTTPS://App.Example:8443, as a build with
TVX_ALLOWED_ORIGINS would be), its web app at https://app.tervanix.com, and an
origins file of the trader's with one origin and one line that is none.
Web pages in headless Chromium from foreign and admitted origins and from a
sandboxed frame, node's ws with Origin: file:// and without one, raw clients
for the 403's exact bytes, and the server's lines.

Usage: allowed_origins_test.py PEERS_DIR SERVER_COMMAND...
"""

import json
import os
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_peer import Server, free_port  # noqa: E402

FORBIDDEN = b"HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"
KEY_LINES = b"Upgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
SWITCHING = (b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
             b"Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n")
REDIRECT_ADDRESS = "https://app.tervanix.com/auth/callback"
ORIGINS_FILE = """# the trader's own chart pages
https://charts.trader.test:8443   # the desk
https://charts.trader.test/feed
"""


def handshake(port, origin_line):
    """Sends an upgrade request with `origin_line` (bytes, may be empty) and
    returns everything that came back until the server closed, or the first
    bytes after the 101 and the greeting's frame header."""
    with socket.create_connection(("127.0.0.1", port), timeout=30) as client:
        client.sendall(b"GET /feed HTTP/1.1\r\nHost: localhost\r\n" + origin_line + KEY_LINES + b"\r\n")
        got = b""
        while len(got) < len(SWITCHING) + 2:
            chunk = client.recv(4096)
            if not chunk:
                break
            got += chunk
        return got


def results_of(command, problems):
    """Runs a peer that prints {"origin", "result"} lines; returns them as a dict."""
    run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                         timeout=240)
    print(run.stdout.rstrip())
    if run.returncode != 0:
        problems.append(f"{os.path.basename(command[1])} exited with {run.returncode}")
    results = {}
    for line in run.stdout.splitlines():
        if line.startswith("{"):
            entry = json.loads(line)
            results[entry["origin"]] = entry["result"]
    return results


def main():
    peers_dir, server_command = sys.argv[1], [part for part in sys.argv[2:] if part]
    folder = tempfile.mkdtemp(prefix="tvx-origins-")
    origins_file = os.path.join(folder, "allowed_origins.txt")
    with open(origins_file, "w", encoding="utf-8") as out:
        out.write(ORIGINS_FILE)
    port = free_port()
    server = Server(server_command, port, [REDIRECT_ADDRESS, origins_file])
    if not server.wait_for_start():
        server.finish()
        print("\n".join(server.lines))
        return 1

    problems = []
    url = f"ws://localhost:{port}/"
    try:
        # Native clients send no Origin: admitted.
        if not handshake(port, b"").startswith(SWITCHING):
            problems.append("a client without Origin was not admitted")
        # A refused origin gets exactly the 403, no byte of the feed, and the
        # connection closes. Its control byte must show as an escape in the warning.
        got = handshake(port, b"Origin: http://e\x01vil.test\r\n")
        if got != FORBIDDEN:
            problems.append(f"a refused origin got {got!r}")
        # The build's list, whatever the letter case.
        if not handshake(port, b"Origin: HTTP://ALLOWED.TEST\r\n").startswith(SWITCHING):
            problems.append("an origin of the build's list in capitals was refused")

        clients = results_of(["node", os.path.join(peers_dir, "origin_clients.mjs"), url,
                              "file://", "-", "https://evil.example"], problems)
        expected = {"file://": "greeted", "-": "greeted", "https://evil.example": "HTTP 403"}
        if clients != expected:
            problems.append(f"node clients: {clients}, expected {expected}")

        pages = {
            "https://evil.example": "refused",
            "https://tervanix.com.evil.example": "refused",
            "sandboxed:https://evil.example": "refused",
            "https://app.tervanix.com": "greeted",
            "https://tervanix.com": "greeted",
            "http://app.tervanix.com": "refused",
            f"http://localhost:{free_port()}": "greeted",
            "http://127.0.0.1:8050": "greeted",
            "https://charts.trader.test:8443": "greeted",
            "https://charts.trader.test": "refused",
            "http://allowed.test": "greeted",
            "https://app.example:8443": "greeted",
        }
        seen = results_of(["node", os.path.join(peers_dir, "origin_pages.mjs"), url] + list(pages),
                          problems)
        if seen != pages:
            problems.append(f"pages: {seen}, expected {pages}")
    finally:
        server_code = server.finish()
        os.remove(origins_file)
        os.rmdir(folder)
    print("\n".join(server.lines))

    logged = [line[len("log: "):] for line in server.lines if line.startswith("log: ")]
    refused_line = "Tervanix Bridge: refused a connection from the web page at "
    refusals = [line for line in logged if line.startswith(refused_line)]
    # Many refusals within the minute: one line, naming the first and the file.
    expected_refusal = (refused_line + "http://e\\x01vil.test (origin not allowed); to allow it, "
                        f"add its origin as a line to {origins_file}")
    if refusals != [expected_refusal]:
        problems.append(f"refusal lines: {refusals}")
    skipped = [line for line in logged if line.startswith("Tervanix Bridge: skipped")]
    expected_skipped = [f"Tervanix Bridge: skipped a line of {origins_file} that is not an origin "
                        "(scheme://host[:port]): https://charts.trader.test/feed"]
    if skipped != expected_skipped:
        problems.append(f"skipped lines: {skipped}")
    if server_code != 0:
        problems.append(f"the server exited with {server_code}")
    for problem in problems:
        print(f"allowed_origins_test: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
