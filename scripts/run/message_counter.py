"""A WebSocket client of the bridge for run.sh: every 5 seconds it prints one
line counting what it received, so a terminal shows the data flow too.
Reconnects when the bridge is not (or no longer) there.

    python3 message_counter.py PORT
"""

import asyncio
import collections
import json
import sys
import time

import websockets

PERIOD = 5.0


class Counts:
    def __init__(self):
        self.connected = False
        self.total = 0
        self.kinds = collections.Counter()  # (type, symbol) -> count, this period

    def add(self, text):
        self.total += 1
        try:
            message = json.loads(text)  # takes the bare NaN and Infinity the bridge may write
            kind, symbol = str(message.get("type")), message.get("symbol")
        except (ValueError, AttributeError):
            kind, symbol = "unreadable", None
        self.kinds[(kind, symbol if kind in ("trade", "depth") else None)] += 1

    def line(self):
        if not self.connected and not self.kinds:
            return "run.sh: the client is not connected to the bridge (retrying)"
        trades = ", ".join(f"{symbol} {count}" for (kind, symbol), count
                           in sorted(self.kinds.items(), key=lambda i: str(i[0][1]))
                           if kind == "trade") or "none"
        quotes = sum(count for (kind, _), count in self.kinds.items() if kind == "depth")
        other = ", ".join(f"{kind} {count}" for (kind, _), count in sorted(self.kinds.items())
                          if kind not in ("trade", "depth"))
        period = sum(self.kinds.values())
        text = (f"run.sh: a client received {period} messages in {PERIOD:.0f} s: trades {trades};"
                f" {quotes} quotes")
        if other:
            text += f"; {other}"
        return text + f" ({self.total} in all)"


async def report(counts):
    while True:
        await asyncio.sleep(PERIOD)
        print(counts.line(), flush=True)
        counts.kinds.clear()


async def receive(url, counts):
    while True:
        try:
            async with websockets.connect(url, max_size=1 << 20, ping_interval=None,
                                          open_timeout=5) as socket:
                counts.connected = True
                async for text in socket:
                    counts.add(text if isinstance(text, str) else "")
        except (OSError, asyncio.TimeoutError, websockets.exceptions.WebSocketException):
            pass
        counts.connected = False
        await asyncio.sleep(1)


async def main(port):
    counts = Counts()
    await asyncio.gather(report(counts), receive(f"ws://127.0.0.1:{port}/", counts))


if __name__ == "__main__":
    try:
        asyncio.run(main(int(sys.argv[1])))
    except KeyboardInterrupt:
        pass
