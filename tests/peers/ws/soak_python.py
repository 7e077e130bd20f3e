#!/usr/bin/python3
"""Soak clients on Python's websockets: KEPT clients that read everything until
the bridge closes them, and CHURNING clients that stay one to three seconds,
close, and come back. Prints "ready" once the kept clients are open, a status
line every 10 s, and one JSON line per client at the end (the fields and the
stream rules of tests/e2e/soak_check.h). Ends when every kept client is closed.
    soak_python.py ws://127.0.0.1:PORT/ KEPT CHURNING"""

import asyncio
import json
import random
import signal
import sys

import websockets


class StreamCheck:
    """Every record number once per symbol, a quote's bid and ask together."""

    def __init__(self):
        self.symbols = {}
        self.messages = 0
        self.missed = 0

    def start_connection(self):
        for s in self.symbols.values():
            s["started"] = False

    def end_connection(self, count_unfinished):
        for s in self.symbols.values():
            if count_unfinished and s["started"] and s["awaiting_ask"]:
                self.missed += 1
            s["started"] = False

    @staticmethod
    def field(text, key, end):
        start = text.find(key)
        if start < 0:
            return ""
        start += len(key)
        return text[start:text.find(end, start)]

    def take(self, text):
        # Read by key rather than parsed whole: one client must keep up with
        # thousands of messages a second in pure Python.
        self.messages += 1
        kind = self.field(text, '"type":"', '"')
        if kind not in ("trade", "depth"):
            return
        s = self.symbols.setdefault(self.field(text, '"symbol":"', '"'),
                                    {"started": False, "awaiting_ask": False,
                                     "first": 0, "last": 0, "messages": 0})
        record = int(float(self.field(text, '"volume":', ",")))
        ask = kind == "depth" and self.field(text, '"eventType":', ",") in ("3", "4", "31")
        s["messages"] += 1
        if s["started"] and s["awaiting_ask"]:
            s["awaiting_ask"] = False
            if ask and record == s["last"]:
                return
            self.missed += 1
        if not s["started"]:
            s["started"] = True
            if s["first"] == 0:
                s["first"] = record
        elif record <= s["last"]:
            self.missed += 1
        else:
            self.missed += record - s["last"] - 1
        s["last"] = record
        s["awaiting_ask"] = kind == "depth" and not ask

    def symbols_json(self):
        return {name: {"first": s["first"], "last": s["last"], "messages": s["messages"]}
                for name, s in self.symbols.items()}


class Client:
    def __init__(self, name, role):
        self.name, self.role = name, role
        self.check = StreamCheck()
        self.sessions = 0
        self.abnormal = 0
        self.end = "open"
        self.open = False


async def session(url, client, opened):
    client.sessions += 1
    client.check.start_connection()
    leave_after = random.uniform(1, 3) if client.role == "churning" else None
    try:
        async with websockets.connect(url, ping_interval=None, compression=None,
                                      max_queue=None) as ws:
            client.open = True
            opened.release()
            try:
                if leave_after is None:
                    async for text in ws:
                        client.check.take(text)
                else:
                    async def read():
                        async for text in ws:
                            client.check.take(text)
                    try:
                        await asyncio.wait_for(read(), leave_after)
                    except asyncio.TimeoutError:
                        pass
            finally:
                client.open = False
        client.end = f"close {ws.close_code}"
        if leave_after is None and ws.close_code != 1001:
            client.abnormal += 1
    except websockets.ConnectionClosedError:
        client.abnormal += 1
        client.end = "closed without a close frame"
    except (OSError, websockets.InvalidHandshake) as error:
        # Not yet open (the bridge stopping, say): nothing was dropped.
        client.end = f"cannot connect: {error}"
    finally:
        # A dropped connection may end anywhere; a closed one must end whole.
        client.check.end_connection(client.role == "kept" and client.end.startswith("close "))


async def main(url, kept_count, churning_count):
    clients = ([Client(f"python-kept-{i}", "kept") for i in range(kept_count)] +
               [Client(f"python-churning-{i}", "churning") for i in range(churning_count)])
    opened = asyncio.Semaphore(0)

    async def run(client):
        await session(url, client, opened)
        while client.role == "churning" and any(c.open for c in clients if c.role == "kept"):
            await session(url, client, opened)

    async def status():
        while True:
            await asyncio.sleep(10)
            kept = [c for c in clients if c.role == "kept"]
            print(f"status python: {sum(c.open for c in clients)} open, kept clients received "
                  f"{sum(c.check.messages for c in kept)} messages, missed "
                  f"{sum(c.check.missed for c in kept)} records", flush=True)

    async def ready():
        for _ in range(len(clients)):
            await opened.acquire()
        print("ready", flush=True)

    kept_tasks = [asyncio.create_task(run(c)) for c in clients if c.role == "kept"]
    others = [asyncio.create_task(run(c)) for c in clients if c.role == "churning"]
    others += [asyncio.create_task(status()), asyncio.create_task(ready())]
    stop = asyncio.Event()
    asyncio.get_running_loop().add_signal_handler(signal.SIGTERM, stop.set)
    stopper = asyncio.create_task(stop.wait())
    await asyncio.wait([asyncio.gather(*kept_tasks), stopper], return_when=asyncio.FIRST_COMPLETED)
    for task in kept_tasks + others + [stopper]:
        task.cancel()
    for client in clients:
        print(json.dumps({"client": client.name, "role": client.role,
                          "messages": client.check.messages, "missed": client.check.missed,
                          "sessions": client.sessions, "abnormal": client.abnormal,
                          "end": client.end, "symbols": client.check.symbols_json()}), flush=True)


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3])))
