"""A whole life of the bridge through hostsim: defaults pass, attach, a second
chart with another port, last calls and shutdown, a reload of the module; and
hostsim's own command line."""

import json
import os
import signal
import sys
import time
import unittest

import app_data
import hostsim_runner
import ws_recorder

ARGS = None


def greeted(messages):
    return any(json.loads(text).get("type") == "feeds" for text in messages)


def wait_for_count(sim, line, count, timeout=60):
    """Waits until hostsim has printed `line` `count` times."""
    deadline = time.monotonic() + timeout
    while sim.lines.count(line) < count:
        if time.monotonic() > deadline or sim.output.ended():
            raise AssertionError(f"never saw {line!r} {count} times; got {sim.lines}")
        time.sleep(0.02)


class Lifecycle(unittest.TestCase):
    def test_two_charts_with_different_ports(self):
        sim, code = hostsim_runner.run(
            ARGS,
            [
                "--duration", "1.5", "--interval", "50",
                "--chart", "ESZ5:tick=0.25:port=47110",
                "--chart", "NQZ5:tick=0.25:port=47120",
            ],
        )
        self.assertEqual(code, 0, sim.stderr)
        out = sim.lines
        self.assertIn('hostsim: loaded', out[0])
        self.assertIn('(name "Tervanix", version 2941)', out[0])
        self.assertIn('hostsim: chart 1 input 0 "WebSocket Port" type 11 value 5050 limits 1024..65535', out)
        self.assertIn('hostsim: chart 1 input 1 "Open Bridge Window On Load" type 5 value 1 limits 0..0', out)
        self.assertIn(
            'hostsim: chart 1 input 2 "Trade Direction Mode" type 22 value 0 limits 0..0 '
            "choices Sierra Bid/Ask flag;Price vs BBO",
            out,
        )

        texts = [text for _, _, text in sim.log()]
        self.assertEqual(texts[0], "Tervanix Bridge v2.0.0 loaded")
        self.assertIn(
            "Tervanix Bridge: port already fixed at 47110 by another chart; ignoring this "
            "chart's port input (47120). Use the Tervanix Bridge window to change it.",
            texts,
        )
        self.assertIn("Tervanix Bridge: feed registered: ESZ5 (primary host: SC:1:1)", texts)
        self.assertIn("Tervanix Bridge: feed registered: NQZ5 (primary host: SC:2:1)", texts)
        # The shut-down line comes with the last chart's last call, and last.
        last_chart, shown, last_text = sim.log()[-1]
        self.assertEqual(last_text, "Tervanix Bridge: shut down (last chart removed)")
        self.assertEqual(last_chart, 2)
        self.assertFalse(shown)
        self.assertEqual(texts.count("Tervanix Bridge v2.0.0 loaded"), 1)
        self.assertEqual(out[-1], "hostsim: all charts closed")

    def test_interrupt_gives_every_chart_its_last_call(self):
        if ARGS.emulator:
            self.skipTest("Wine does not pass POSIX signals on to console programs")
        sim = hostsim_runner.Hostsim(ARGS, ["--chart", "ESZ5:port=47130", "--interval", "20"])
        hostsim_runner.wait_for_line(sim, "Tervanix Bridge v2.0.0 loaded")
        sim.interrupt(signal.SIGTERM)
        self.assertEqual(sim.wait(), 0)
        self.assertIn("chart 1: Tervanix Bridge: shut down (last chart removed)", sim.lines)

    def test_exit_without_last_calls_marks_the_status_file_inactive(self):
        status = app_data.app_data_file(ARGS, "bridge.json")
        # The server thread still runs when such a host exits: that is the case
        # under test, not a leak for ThreadSanitizer to report.
        saved = os.environ.get("TSAN_OPTIONS")
        os.environ["TSAN_OPTIONS"] = (saved + " " if saved else "") + "report_thread_leaks=0"
        try:
            sim, code = hostsim_runner.run(
                ARGS,
                ["--duration", "1.5", "--interval", "50", "--no-last-calls",
                 "--chart", "EXIT5:port=47140:multiplier=0.01:volumedecimals=2"],
            )
        finally:
            if saved is None:
                del os.environ["TSAN_OPTIONS"]
            else:
                os.environ["TSAN_OPTIONS"] = saved
        self.assertEqual(code, 0, sim.stderr)
        self.assertNotIn("Sanitizer", sim.stderr)
        self.assertEqual(sim.lines[-1], "hostsim: exiting without last calls")
        self.assertNotIn("Tervanix Bridge: shut down (last chart removed)",
                         [text for _, _, text in sim.log()])
        with open(status, encoding="utf-8") as file:
            text = file.read()
        self.assertIn('"port": 47140,', text)
        self.assertIn('"active": false,', text)

    def test_reload_brings_the_bridge_back_on_the_same_port(self):
        # A study update: every chart's last call, the module freed and loaded
        # again from the same path, the chart's study started afresh.
        port = 47150
        url = f"ws://127.0.0.1:{port}/"
        sim = hostsim_runner.Hostsim(
            ARGS,
            ["--chart", f"RLD5:port={port}:window=no", "--interval", "50",
             "--reload-after", "4", "--duration", "14"],
        )
        try:
            hostsim_runner.wait_for_line(sim, "Tervanix Bridge v2.0.0 loaded")
            before = ws_recorder.Recorder(ARGS.peers, "record_node.mjs", url)
            before.wait_for(greeted)
            # The shutdown before the unload closes it as going away.
            self.assertIn("close 1001", before.finish())
            wait_for_count(sim, "chart 1: Tervanix Bridge v2.0.0 loaded", 2)
            after = ws_recorder.Recorder(ARGS.peers, "record_node.mjs", url)
            after.wait_for(greeted)
        finally:
            code = sim.wait(timeout=120)
        self.assertEqual(code, 0, sim.stderr)
        self.assertIn("close 1001", after.finish())

        self.assertIn("hostsim: module unloaded and loaded again", sim.lines)
        loaded = "Tervanix Bridge v2.0.0 loaded"
        down = "Tervanix Bridge: shut down (last chart removed)"
        lines = [text for _, _, text in sim.log() if text in (loaded, down)]
        self.assertEqual(lines, [loaded, down, loaded, down])
        self.assertEqual(sum(line.startswith("hostsim: loaded ") for line in sim.lines), 2)

    def test_help_and_bad_arguments(self):
        sim, code = hostsim_runner.run(ARGS, ["--help"])
        self.assertEqual(code, 0)
        self.assertTrue(any("--chart SYMBOL" in line for line in sim.lines))
        self.assertTrue(any("--reload-after SECONDS" in line for line in sim.lines))
        cases = [
            ([], "no charts"),
            (["--chart", "ESZ5:tick=abc"], "bad value 'abc' for tick"),
            (["--chart", "ESZ5:colour=red"], "unknown chart key 'colour'"),
            (["--chart", ":port=5050"], "needs a symbol"),
            (["--interval", "0", "--chart", "A"], "bad --interval 0"),
            (["--duration"], "--duration needs a value"),
            (["--frobnicate"], "unknown option --frobnicate"),
            (["--chart", "A", "--menu", "2"], "--menu names chart 2 but there are only 1 charts"),
            (["--module", "/nonexistent/module", "--chart", "A"], "cannot load module"),
            (["--chart", "A:port=0"],
             'input "WebSocket Port" of chart 1 is 0, outside the study\'s limits 1024 to 65535'),
            (["--chart", "A", "--chart", "B:port=70000"],
             'input "WebSocket Port" of chart 2 is 70000, outside the study\'s limits 1024 to 65535'),
            (["--chart", "A:volumedecimals=9"], "bad value '9' for volumedecimals"),
            (["--chart", "A:multiplier=x"], "bad value 'x' for multiplier"),
            (["--no-last-calls", "--unload-then-wait", "1", "--chart", "A"], "exclude each other"),
            (["--reload-after", "soon", "--chart", "A"], "bad --reload-after soon"),
            (["--reload-after", "-1", "--chart", "A"], "bad --reload-after -1"),
            (["--reload-after", "inf", "--chart", "A"], "bad --reload-after inf"),
            (["--chart", "A", "--reload-after"], "--reload-after needs a value"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                sim, code = hostsim_runner.run(ARGS, arguments)
                self.assertNotEqual(code, 0)
                self.assertIn(message, sim.stderr)
        # --check-options refuses alike (parser, tape, the study's input
        # limits) and, given good options, exits after the defaults pass with
        # nothing started: no update, no bridge.
        check_cases = [
            (["--duration"], "--duration needs a value"),
            (["--chart", "A:port=0"], 'input "WebSocket Port" of chart 1 is 0, outside'),
            (["--chart", "A:tape=/nonexistent"], "cannot read tape /nonexistent"),
        ]
        for arguments, message in check_cases:
            with self.subTest(check=arguments):
                sim, code = hostsim_runner.run(ARGS, ["--check-options"] + arguments)
                self.assertNotEqual(code, 0)
                self.assertIn(message, sim.stderr)
        sim, code = hostsim_runner.run(ARGS, ["--check-options", "--chart", "A", "--chart", "B"])
        self.assertEqual(code, 0, sim.stderr)
        self.assertTrue(any('input 0 "WebSocket Port"' in line for line in sim.lines), sim.lines)
        self.assertEqual([text for _, _, text in sim.log()], [])
        self.assertFalse(any("all charts closed" in line for line in sim.lines), sim.lines)


if __name__ == "__main__":
    parser = hostsim_runner.argument_parser()
    parser.add_argument("--peers", required=True, help="tests/peers/ws")
    ARGS = parser.parse_args()
    unittest.main(argv=[sys.argv[0]], verbosity=2)
