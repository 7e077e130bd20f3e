"""Runs hostsim, natively or under Wine, and collects the host's message log."""

import argparse
import signal
import subprocess
import time


def parse_args():
    parser = argparse.ArgumentParser()
    parser.add_argument("--hostsim", required=True, help="the hostsim executable")
    parser.add_argument("--emulator", help="runs Windows executables (the Wine wrapper)")
    return parser.parse_args()


class Hostsim:
    """One hostsim run. `lines` holds its standard output, line by line."""

    def __init__(self, args, hostsim_args):
        command = [args.hostsim] + list(hostsim_args)
        if args.emulator:
            command = [args.emulator] + command
        self.windows = bool(args.emulator)
        self.process = subprocess.Popen(
            command,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
            errors="replace",
            start_new_session=True,
        )
        self.lines = []
        self.stderr = ""

    def wait(self, timeout=120):
        out, err = self.process.communicate(timeout=timeout)
        self.lines = [line.rstrip("\r") for line in out.splitlines()]
        self.stderr = err
        return self.process.returncode

    def interrupt(self, sig=signal.SIGINT):
        self.process.send_signal(sig)

    def log(self):
        """The host log lines as (chart number, shown, text)."""
        entries = []
        for line in self.lines:
            if not line.startswith("chart "):
                continue
            head, _, text = line.partition(": ")
            parts = head.split()
            entries.append((int(parts[1]), "(show)" in head, text))
        return entries


def run(args, hostsim_args, timeout=120):
    sim = Hostsim(args, hostsim_args)
    code = sim.wait(timeout)
    return sim, code


def wait_for_line(sim, text, timeout=60):
    """Reads standard output until a line contains `text`; returns the lines so far."""
    deadline = time.monotonic() + timeout
    seen = []
    while time.monotonic() < deadline:
        line = sim.process.stdout.readline()
        if not line:
            break
        seen.append(line.rstrip("\r\n"))
        if text in line:
            return seen
    raise AssertionError(f"never saw {text!r}; got {seen}")
