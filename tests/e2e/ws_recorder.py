"""WebSocket clients nobody here wrote (node's ws, Chromium), recording what a
bridge sends them, for end-to-end tests."""

import json
import os
import subprocess
import time

from output_lines import OutputLines


class Recorder:
    """A WebSocket client from tests/peers/ws that prints what it receives."""

    def __init__(self, peers, script, url, *arguments):
        self.process = subprocess.Popen(
            ["node", os.path.join(peers, script), url, *arguments],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.output = OutputLines(self.process.stdout)

    def messages(self):
        return [json.loads(line) for line in self.output.lines() if line.startswith('"')]

    def wait_for(self, predicate, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if predicate(self.messages()):
                return
            time.sleep(0.05)
        raise AssertionError(f"client never got there; it has {self.output.lines()[:10]}...")

    def finish(self, timeout=60):
        self.process.wait(timeout=timeout)
        self.output.join(timeout=10)
        return self.output.lines()
