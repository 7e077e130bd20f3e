"""A whole life of the bridge through hostsim: defaults pass, attach, a second
chart with another port, last calls and shutdown; and hostsim's own command
line."""

import os
import signal
import sys
import unittest

import app_data
import hostsim_runner

ARGS = None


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

    def test_help_and_bad_arguments(self):
        sim, code = hostsim_runner.run(ARGS, ["--help"])
        self.assertEqual(code, 0)
        self.assertTrue(any("--chart SYMBOL" in line for line in sim.lines))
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
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                sim, code = hostsim_runner.run(ARGS, arguments)
                self.assertNotEqual(code, 0)
                self.assertIn(message, sim.stderr)


if __name__ == "__main__":
    ARGS = hostsim_runner.parse_args()
    unittest.main(argv=[sys.argv[0]], verbosity=2)
