"""Runs hostsim, natively or under Wine, and collects the host's message log."""

import argparse
import signal
import subprocess
import time


def argument_parser():
    parser = argparse.ArgumentParser()
    parser.add_argument("--hostsim", required=True, help="the hostsim executable")
    parser.add_argument("--emulator", help="runs Windows executables (the Wine wrapper)")
    return parser


def parse_args():
    return argument_parser().parse_args()


def run_tool(args, tool, tool_args, timeout=120):
    """Runs another executable of the build the way hostsim runs (under Wine
    for the Windows build) and returns the finished process."""
    command = ([args.emulator] if args.emulator else []) + [tool] + list(tool_args)
    return subprocess.run(command, capture_output=True, text=True, errors="replace",
                          timeout=timeout)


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
