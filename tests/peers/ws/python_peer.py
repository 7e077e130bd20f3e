#!/usr/bin/python3
"""Python's websockets (Debian's python3-websockets) as a client of the
bridge's server: greeting, broadcast, protocol ping and the application's ping,
a fragmented text, a large text, and a clean close. Exits 0 only if every step
was seen; websockets raises on any protocol error."""

import asyncio
import json
import sys

import websockets


async def exchange(url):
    large = "L" * 300000
    async with websockets.connect(url, max_size=2**21, ping_interval=None) as ws:
        greeting = json.loads(await ws.recv())
        assert greeting["type"] == "feeds", greeting

        await ws.send('broadcast:{"type":"depth","symbol":"NQZ5"}')
        assert await ws.recv() == '{"type":"depth","symbol":"NQZ5"}'

        pong = await ws.ping(b"tvx-ping")
        await asyncio.wait_for(pong, 10)

        await ws.send('{"type":"ping"}')
        assert await ws.recv() == '{"type":"pong"}'

        # An iterable is sent as one message in several frames.
        await ws.send(iter(["frag-one ", "frag-two ", "frag-three"]))
        assert await ws.recv() == "echo:frag-one frag-two frag-three"

        await ws.send(large)
        assert await ws.recv() == "echo:" + large

        await ws.close(1000, "done")
        assert ws.close_code == 1000, ws.close_code
    print("python peer: ok (greeting, broadcast, ping, app ping, fragments, large, close)")


def main():
    try:
        asyncio.run(asyncio.wait_for(exchange(sys.argv[1]), 60))
    except Exception as error:  # any failure, protocol errors included
        print(f"python peer: FAILED: {type(error).__name__}: {error}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
