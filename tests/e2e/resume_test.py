"""Resuming across connections, end to end with node's ws clients and hostsim
signed in and generating records: a client cut off mid-stream that comes back
asking to resume gets exactly what it missed; a resume the bridge cannot honour
gets resumeFailed with its reason and goes on live; and a client that did not
opt in gets the bytes it always got, while opted-in clients resume beside it."""

import json
import re
import sys
import time
import unittest

import app_data
import hostsim_runner
import oauth_peer
import ws_recorder

ARGS = None
EPOCH = r"[A-Za-z0-9_-]{16}"
SEQ_TEXT = re.compile(r'\{"type":"seq","seq":(\d+)\}')
RESUME_TEXT = re.compile(r'\{"type":"resume","epoch":"(' + EPOCH + r')","seq":(\d+)\}')
FAILED_TEXT = re.compile(
    r'\{"type":"resumeFailed","reason":"(\w+)","epoch":"(' + EPOCH + r')","seq":(\d+)\}')
RESUME_TYPES = ("seq", "resume", "resumeFailed")


def connections(lines):
    """The texts of each connection of a recorder's output ("open" starts one)."""
    result = []
    for line in lines:
        if line == "open":
            result.append([])
        elif line.startswith('"'):
            result[-1].append(json.loads(line))
    return result


def broadcasts(texts):
    """The texts after an opted-in connection's greeting and resume message as
    (seq, frames) per broadcast, and the frames after the last seq text (a
    broadcast the connection did not get whole)."""
    whole = []
    frames = []
    for text in texts:
        seq = SEQ_TEXT.fullmatch(text)
        if seq:
            whole.append((int(seq.group(1)), frames))
            frames = []
        else:
            frames.append(text)
    return whole, frames


def seqs(groups):
    return [seq for seq, _ in groups]


def frames_of(groups, first, last):
    return [frame for seq, frames in groups if first <= seq <= last for frame in frames]


def stop(sim):
    if sim.process.poll() is None:
        sim.process.kill()


def start_signed_in(hostsim_args, port):
    sign_in = hostsim_runner.run_tool(ARGS, ARGS.sign_in_tool, ["sign-in"])
    if sign_in.returncode != 0:
        raise AssertionError("sign-in tool failed: " + sign_in.stdout + sign_in.stderr)
    sim = hostsim_runner.Hostsim(ARGS, hostsim_args)
    try:
        hostsim_runner.wait_for_line(sim, "restored sign in for")
        hostsim_runner.wait_for_line(sim, f"listening on ws://localhost:{port}/")
    except AssertionError:
        stop(sim)
        app_data.remove_stored_sign_in(ARGS)
        raise
    return sim


class CutOffAndResumed(unittest.TestCase):
    """One run at 5,000 records a second: a steady opted-in client, one that did
    not opt in, and an opted-in client cut off for 1.5 s that resumes."""

    PORT = 47350

    @classmethod
    def setUpClass(cls):
        sim = start_signed_in([
            "--duration", "12", "--interval", "100",
            "--chart", f"ESZ5:tick=0.25:port={cls.PORT}:window=no:generate=5000:sizes=sequence"],
            cls.PORT)
        url = f"ws://127.0.0.1:{cls.PORT}/"
        try:
            steady = ws_recorder.Recorder(ARGS.peers, "record_node.mjs", url + "?resume")
            steady.wait_for(lambda m: len(m) >= 2)
            plain = ws_recorder.Recorder(ARGS.peers, "record_node.mjs", url)
            plain.wait_for(lambda m: len(m) >= 1)
            cut = ws_recorder.Recorder(ARGS.peers, "resume_cut_node.mjs", url, "3000", "1500")
            cls.code = sim.wait(timeout=120)
            cls.stderr = sim.stderr
            cls.steady = steady.finish()
            cls.plain = plain.finish()
            cls.cut = cut.finish()
        finally:
            stop(sim)
            app_data.remove_stored_sign_in(ARGS)

    def test_the_cut_off_client_gets_every_broadcast_once_as_the_steady_one_did(self):
        self.assertEqual(self.code, 0, self.stderr)
        self.assertEqual(self.steady[-1], "close 1001")
        self.assertEqual(self.cut[-1], "close 1001")
        self.assertIn("cut", self.cut)
        [steady_texts] = connections(self.steady)
        first, second = connections(self.cut)

        steady_opening = RESUME_TEXT.fullmatch(steady_texts[1])
        self.assertIsNotNone(steady_opening, steady_texts[:2])
        epoch = steady_opening.group(1)
        steady_groups, steady_tail = broadcasts(steady_texts[2:])
        self.assertEqual(steady_tail, [])
        start = int(steady_opening.group(2))
        self.assertEqual(seqs(steady_groups),
                         list(range(start + 1, start + 1 + len(steady_groups))))

        self.assertEqual(json.loads(first[0])["type"], "feeds")
        opening = RESUME_TEXT.fullmatch(first[1])
        self.assertIsNotNone(opening, first[:2])
        self.assertEqual(opening.group(1), epoch)
        before, unfinished = broadcasts(first[2:])
        self.assertTrue(before, "nothing arrived before the cut")
        resumed_from = before[-1][0]

        # The second connection resumes after the last broadcast the first got whole.
        self.assertEqual(json.loads(second[0])["type"], "feeds")
        reopening = RESUME_TEXT.fullmatch(second[1])
        self.assertIsNotNone(reopening, f"resuming after {resumed_from}: {second[1]}")
        self.assertEqual(reopening.group(1), epoch)
        newest = int(reopening.group(2))
        self.assertGreater(newest, resumed_from, "nothing was broadcast while it was away")
        after, tail = broadcasts(second[2:])
        self.assertEqual(tail, [])

        # Every number once and in order, the replayed ones first.
        joined = before + after
        begin = int(opening.group(2)) + 1
        self.assertEqual(seqs(joined), list(range(begin, begin + len(joined))))

        # Byte for byte what the steady client got over the same broadcasts,
        # to the last one before the bridge closed them both.
        self.assertGreaterEqual(begin, start + 1)
        end = steady_groups[-1][0]
        self.assertEqual(joined[-1][0], end)
        self.assertEqual(frames_of(joined, begin, end), frames_of(steady_groups, begin, end))
        # What the first connection had of a broadcast it did not get whole came again.
        self.assertEqual(unfinished, frames_of(after, resumed_from + 1, resumed_from + 1)
                         [:len(unfinished)])

    def test_a_client_that_did_not_opt_in_gets_todays_bytes_beside_them(self):
        self.assertEqual(self.code, 0, self.stderr)
        self.assertEqual(self.plain[-1], "close 1001")
        [plain_texts] = connections(self.plain)
        [steady_texts] = connections(self.steady)
        self.assertEqual(json.loads(plain_texts[0])["type"], "feeds")
        self.assertEqual([t for t in plain_texts if json.loads(t)["type"] in RESUME_TYPES], [])
        # The steady client opened first: the plain client's stream is the end
        # of the steady one's without its seq texts.
        steady_frames = [frame for _, frames in broadcasts(steady_texts[2:])[0]
                         for frame in frames]
        received = plain_texts[1:]
        self.assertGreater(len(received), 10000)
        self.assertIn(received[0], steady_frames)
        at = steady_frames.index(received[0])
        self.assertEqual(received, steady_frames[at:])


class ResumeRefused(unittest.TestCase):
    """Resumes the bridge cannot honour, one run: the module reloads after 3 s
    (a new epoch), then records come at a rate that pushes the first
    broadcasts out of the 8 MiB kept long before a minute has passed."""

    PORT = 47351

    def probe(self, query):
        probe = ws_recorder.Recorder(ARGS.peers, "resume_probe_node.mjs",
                                     f"ws://127.0.0.1:{self.PORT}/{query}")
        lines = probe.finish(timeout=60)
        self.assertEqual(lines[-1], "done", lines[:5])
        [texts] = connections(lines)
        return texts

    def test_each_refused_resume_gets_its_reason_then_goes_on_live(self):
        sim = start_signed_in([
            "--duration", "40", "--interval", "100", "--reload-after", "3",
            "--chart", f"ESZ5:tick=0.25:port={self.PORT}:window=no:generate=20000"], self.PORT)
        try:
            old = RESUME_TEXT.fullmatch(self.probe("?resume")[1])
            self.assertIsNotNone(old)
            hostsim_runner.wait_for_line(sim, "module unloaded and loaded again")
            hostsim_runner.wait_for_line(sim, f"listening on ws://localhost:{self.PORT}/", count=2)
            reloaded = time.monotonic()
            fresh = RESUME_TEXT.fullmatch(self.probe("?resume")[1])
            self.assertIsNotNone(fresh)
            epoch = fresh.group(1)
            self.assertNotEqual(epoch, old.group(1))
            # 20,000 records a second are about 5 MB a second: 8 MiB is long gone.
            time.sleep(max(0.0, reloaded + 5 - time.monotonic()))
            cases = [
                ("another epoch", f"{old.group(1)}.{old.group(2)}", "unknownEpoch"),
                ("past the newest", f"{epoch}.1000000000", "ahead"),
                ("past the newest, the largest number", f"{epoch}.18446744073709551615", "ahead"),
                ("no longer kept", f"{epoch}.1", "expired"),
                ("no number", epoch, "malformed"),
                ("an empty number", f"{epoch}.", "malformed"),
                ("a number with a letter", f"{epoch}.12a", "malformed"),
                ("no epoch", ".12", "malformed"),
                ("an epoch too long", "A" * 65 + ".1", "malformed"),
                ("a sign in the epoch", f"{epoch[:8]}~{epoch[9:]}.1", "malformed"),
            ]
            for name, value, reason in cases:
                with self.subTest(name):
                    texts = self.probe(f"?resume={value}")
                    self.assertEqual(json.loads(texts[0])["type"], "feeds")
                    failed = FAILED_TEXT.fullmatch(texts[1])
                    self.assertIsNotNone(failed, texts[1])
                    self.assertEqual((failed.group(1), failed.group(2)), (reason, epoch))
                    # Then live: the next broadcast, and no replay before it.
                    newest = int(failed.group(3))
                    self.assertEqual(texts[-1], '{"type":"seq","seq":%d}' % (newest + 1))
                    self.assertGreater(len(texts), 3)
                    self.assertEqual([t for t in texts[2:-1] if SEQ_TEXT.fullmatch(t)], [])
            self.assertIsNone(sim.process.poll())
        finally:
            stop(sim)
            app_data.remove_stored_sign_in(ARGS)


if __name__ == "__main__":
    ARGS = oauth_peer.argument_parser().parse_args()
    unittest.main(argv=[sys.argv[0]], verbosity=2)
