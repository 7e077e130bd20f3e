"""The system calls one chart update makes on the study thread: runs
broadcast_bench's study row (N clients, 20 records an update) and counts, on
the thread that makes the study calls (the bench's main thread), the calls
between its first and last wait for the next update. Prints figures, checks
nothing; never part of the tests.

  python3 bench/study_syscalls.py --bench build/bench/bin/broadcast_bench \
      --reader build/bench/bin/broadcast_reader [--clients 10] [--tool strace|perf]

strace (one file a thread) names every call but slows every thread it
traces, so the server thread clears its wake-up later than it would and the
study thread finds it raised more often; perf (the kernel's syscall
tracepoints) barely slows anything and counts the calls it is told about.
Run it in a network namespace of its own (the bench listens on 47501)."""

import argparse
import collections
import glob
import os
import re
import subprocess
import sys
import tempfile

CALL = re.compile(r"^([a-z_0-9]+)\(")
SENDS = ("send", "sendto", "sendmsg", "sendmmsg", "writev")
PERF_CALLS = ("write", "writev", "futex", "accept4", "sendmsg", "sendto", "clock_nanosleep", "poll", "ppoll",
              "read", "recvfrom", "epoll_wait", "brk", "mmap", "munmap")


def bench_command(args):
    return [args.bench, "--reader", args.reader, "--rows", "study", "--clients",
            str(args.clients), "--rounds", "1", "--seconds", str(args.seconds),
            "--bursts-per-second", f"{args.clients}={args.rate}"] + (
                ["--bridge-threads-cpu", str(args.bridge_threads_cpu)]
                if args.bridge_threads_cpu is not None else [])


def with_strace(args, scratch):
    """(study thread's calls in the window, updates, sends by other threads)"""
    prefix = os.path.join(scratch, "trace")
    finished = subprocess.run(["strace", "-ff", "-o", prefix] + bench_command(args),
                              capture_output=True, text=True)
    if finished.returncode != 0:
        raise RuntimeError(finished.stdout + finished.stderr)
    threads = {}
    for path in glob.glob(prefix + ".*"):
        with open(path) as trace:
            threads[int(path.rsplit(".", 1)[1])] = trace.read().splitlines()
    main = next(tid for tid, lines in threads.items()
                if lines and lines[0].startswith("execve(") and "broadcast_bench" in lines[0])
    lines = threads[main]
    # The bench waits for each update's time with an absolute deadline.
    waits = [i for i, line in enumerate(lines)
             if line.startswith("clock_nanosleep(") and "TIMER_ABSTIME" in line]
    calls = []
    for line in lines[waits[0] + 1:waits[-1] + 1]:
        match = CALL.match(line)
        if not match:
            continue
        name = match.group(1)
        if name == "futex":
            name += " wait" if "WAIT" in line else " wake"
        elif name == "write" and ", 8)" in line and '"\\1\\0\\0\\0' in line:
            name += " 8 bytes (wake-up)"
        calls.append(name)
    others = collections.Counter()
    for tid, thread_lines in threads.items():
        if tid == main or any("broadcast_reader" in line for line in thread_lines[:20]):
            continue
        for line in thread_lines:
            match = CALL.match(line)
            if match and match.group(1) in SENDS:
                others[f"{match.group(1)} on thread {tid}"] += 1
    return calls, len(waits), others


def with_perf(args, scratch):
    data = os.path.join(scratch, "perf.data")
    events = (["raw_syscalls:sys_enter", "syscalls:sys_exit_write", "syscalls:sys_exit_futex"]
              + [f"syscalls:sys_enter_{n}" for n in PERF_CALLS])
    finished = subprocess.run(["perf", "record", "-q", "-o", data, "-e", ",".join(events), "--"]
                              + bench_command(args), capture_output=True, text=True)
    if finished.returncode != 0:
        raise RuntimeError(finished.stdout + finished.stderr)
    script = subprocess.run(["perf", "script", "-i", data, "-F", "comm,pid,tid,time,event,trace"],
                            capture_output=True, text=True).stdout.splitlines()
    rows = []
    for line in script:
        match = re.match(r"\s*(\S+)\s+(\d+)/(\d+)\s+([0-9.]+):\s+(\S+):\s*(.*)", line)
        if match:
            rows.append((match.group(1), int(match.group(2)), int(match.group(3)),
                         match.group(5), match.group(6), float(match.group(4))))
    main = next(row[1] for row in rows if row[0] == "broadcast_bench")
    # How long the study thread spent in its wake-up writes and its futex calls.
    durations = collections.defaultdict(list)
    entered = {}
    for comm, pid, tid, event, trace, at in rows:
        if tid != main:
            continue
        if event == "syscalls:sys_enter_write" and "count: 0x00000008" in trace:
            entered["write"] = at
        elif event == "syscalls:sys_enter_futex":
            entered["futex"] = at
        elif event.startswith("syscalls:sys_exit_"):
            name = event.rsplit("_", 1)[1]
            if name in entered:
                durations[name].append((at - entered.pop(name)) * 1e6)
    for name, values in sorted(durations.items()):
        values.sort()
        print(f"  time in {'the wake-up write' if name == 'write' else 'futex'} on the study "
              f"thread: p50 {values[len(values) // 2]:.0f} us, p90 "
              f"{values[int(len(values) * 0.9)]:.0f} us, p99 {values[int(len(values) * 0.99)]:.0f} "
              f"us ({len(values)} calls; perf's clock counts whole microseconds)")
    mine = [(event, trace) for comm, pid, tid, event, trace, _ in rows
            if tid == main and "sys_exit_" not in event]
    waits = [i for i, (event, trace) in enumerate(mine)
             if event.endswith("clock_nanosleep") and "flags: 0x00000001" in trace]
    calls = []
    for event, trace in mine[waits[0] + 1:waits[-1] + 1]:
        if event.startswith("raw_syscalls"):
            calls.append("(every call)")
            continue
        name = event.rsplit("sys_enter_", 1)[1]
        if name == "futex":
            op = int(re.search(r"op: (0x[0-9a-f]+)", trace).group(1), 16) & 0x7F
            name += {0: " wait", 1: " wake"}.get(op, f" op {op}")
        elif name == "write" and "count: 0x00000008" in trace:
            name += " 8 bytes (wake-up)"
        calls.append(name)
    # The waits themselves are named calls too: the same window as strace's.
    others = collections.Counter()
    for comm, pid, tid, event, trace, _ in rows:
        if pid == main and tid != main and event.rsplit("sys_enter_", 1)[-1] in SENDS:
            others[f"{event.rsplit('sys_enter_', 1)[1]} on thread {tid}"] += 1
    # What the other threads of the bench did over the whole run, an update.
    busy = collections.Counter()
    for comm, pid, tid, event, trace, _ in rows:
        if pid == main and tid != main and "sys_exit_" not in event:
            busy[(tid, event.split(":")[1].replace("sys_enter_", "").replace("sys_enter",
                                                                                  "(every call)"))] += 1
    for (tid, name), count in sorted(busy.items()):
        if count >= len(waits) // 10:
            print(f"  thread {tid}: {name} {count / len(waits):.3f} an update over the whole run")
    return calls, len(waits), others


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", required=True)
    parser.add_argument("--reader", required=True)
    parser.add_argument("--clients", type=int, default=10)
    parser.add_argument("--seconds", type=float, default=2)
    parser.add_argument("--rate", type=int, default=1000, help="updates a second")
    parser.add_argument("--bridge-threads-cpu", type=int,
                        help="broadcast_bench's option: the server thread on this core")
    parser.add_argument("--tool", choices=("strace", "perf"), default="strace")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as scratch:
        calls, updates, others = (with_strace if args.tool == "strace" else with_perf)(args, scratch)
    counts = collections.Counter(calls)
    span = updates - 1
    print(f"{args.tool}: study row, {args.clients} clients, {updates} chart updates of 20 records "
          f"({args.rate} a second); calls on the study thread over {span} updates:")
    for name, count in counts.most_common():
        print(f"    {name:28} {count:7}  {count / span:6.3f} an update")
    sends = sum(counts[n] for n in SENDS)
    print(f"  sends on the study thread: {sends}; on the bench's other threads: "
          + (", ".join(f"{n} {c}" for n, c in sorted(others.items())) or "none"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
