"""Runs hostsim, natively or under Wine, and collects the host's message log."""

import argparse
import signal
import subprocess
import tempfile
import threading
import time

from output_lines import OutputLines


def argument_parser():
    parser = argparse.ArgumentParser()
    parser.add_argument("--hostsim", required=True, help="the hostsim executable")
    parser.add_argument("--emulator", help="runs Windows executables (the Wine wrapper)")
    parser.add_argument("--press-button", help="the tool that works the bridge window (Windows)")
    return parser


def parse_args():
    return argument_parser().parse_args()


def run_tool(args, tool, tool_args, timeout=120):
    """Runs another executable of the build the way hostsim runs (under Wine
    for the Windows build) and returns the finished process, its outputs as
    text."""
    command = ([args.emulator] if args.emulator else []) + [tool] + list(tool_args)
    # Files, not pipes: when this Wine process is the one that starts the
    # Wine server and its helpers, they inherit its outputs and would hold a
    # pipe open long after the tool itself has ended.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        finished = subprocess.run(command, stdout=out, stderr=err, timeout=timeout)
        out.seek(0)
        err.seek(0)
        finished.stdout = out.read().decode(errors="replace")
        finished.stderr = err.read().decode(errors="replace")
        return finished


class Hostsim:
    """One hostsim run. Its standard output is read as it comes (`lines`), so
    a test can wait for a line and still see every line."""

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
        self.output = OutputLines(self.process.stdout)
        self.stderr = ""
        self._err = threading.Thread(target=self._read_errors, daemon=True)
        self._err.start()

    @property
    def lines(self):
        return self.output.lines()

    def _read_errors(self):
        self.stderr = self.process.stderr.read()

    def wait(self, timeout=120):
        self.process.wait(timeout=timeout)
        self.output.join(timeout=30)
        self._err.join(timeout=30)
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


def wait_for_line(sim, text, timeout=60, count=1):
    """Waits until hostsim has printed `count` lines containing `text`."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if sum(text in line for line in sim.lines) >= count:
            return
        if sim.output.ended():
            break
        time.sleep(0.02)
    raise AssertionError(f"never saw {text!r}; got {sim.lines}")


def press_button(args, actions, timeout=90):
    """Runs the press_button tool with `actions` (see tests/ui/press_button.cpp)
    against the bridge window of a running hostsim. Returns the exit status,
    the standard output lines and the standard error text."""
    finished = run_tool(args, args.press_button, actions, timeout)
    lines = [line.rstrip("\r") for line in finished.stdout.splitlines()]
    return finished.returncode, lines, finished.stderr


def window_texts(lines):
    """press_button --texts output as a dict: "title", "visible", and the
    control ids ("1001"...) to their texts; "1007" holds the list items."""
    texts = {"1007": []}
    for line in lines:
        key, _, text = line.partition(": ")
        if key == "1007":
            texts[key].append(text)
        else:
            texts[key] = text
    return texts
