"""Writes the sample Time and Sales tapes (fixed seed, so the files are stable).

A tape is a day's stretch of one symbol's records: best bid/ask updates, trades
at the bid and at the ask (now and then through the quote, as sweeps do), and
bursts around news. Run: python3 samples/make_tapes.py
"""

import os
import random


def tape(symbol, start_price, tick, count, seed, millis_per_record):
    rng = random.Random(seed)
    bid = round(start_price / tick) * tick
    ask = bid + tick
    at = 0
    lines = [f"# {symbol}: {count} records, tick {tick}",
             "# sequence type price volume bid ask bidSize askSize atMs"]
    sequence = 1000
    for _ in range(count):
        sequence += 1
        burst = rng.random() < 0.05
        at += rng.randint(0, 5) if burst else rng.randint(1, 2 * millis_per_record)
        roll = rng.random()
        if roll < 0.45:
            move = rng.choice([-1, 0, 0, 0, 1])
            bid += move * tick
            ask = bid + tick * rng.choice([1, 1, 1, 2])
            lines.append(f"{sequence} 6 0 0 {bid:.2f} {ask:.2f} "
                         f"{rng.randint(1, 80)} {rng.randint(1, 80)} {at}")
        elif roll < 0.97:
            at_ask = rng.random() < 0.5
            price = ask if at_ask else bid
            if rng.random() < 0.03:  # a sweep through the quote
                price = ask + tick if at_ask else bid - tick
            lines.append(f"{sequence} {2 if at_ask else 1} {price:.2f} {rng.randint(1, 25)} "
                         f"{bid:.2f} {ask:.2f} {rng.randint(1, 80)} {rng.randint(1, 80)} {at}")
        else:
            # A record type the bridge does not relay (the host's own bookkeeping).
            lines.append(f"{sequence} 0 {bid:.2f} 0 {bid:.2f} {ask:.2f} 0 0 {at}")
    return "\n".join(lines) + "\n"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for symbol, price, seed in (("ESZ5", 6012.25, 5), ("NQZ5", 21430.5, 7)):
        with open(os.path.join(here, f"{symbol}.tape"), "w", newline="\n") as out:
            out.write(tape(symbol, price, 0.25, 3000, seed, 20))


if __name__ == "__main__":
    main()
