"""What the bridge must send for a tape: the capture rules of the study, redone
independently in Python, and the exact message texts."""

import math
import os


def json_number(value):
    if math.isnan(value):
        return "NaN"
    if math.isinf(value):
        return "Infinity" if value > 0 else "-Infinity"
    for precision in (15, 16, 17):
        text = "%.*g" % (precision, value)
        if float(text) == value:
            break
    text = text.replace("e", "E", 1)
    if "." not in text and "E" not in text:
        text += ".0"
    return text


def message(type_, symbol=None, name=None, tick_size=0.0, initial_price=0.0, price=0.0,
            volume=0.0, bid=0.0, ask=0.0, direction=0, event_type=0, feeds=None, version=None):
    def quoted(text):
        return "null" if not text else '"' + text + '"'
    text = ('{"type":%s,"symbol":%s,"name":%s' % (quoted(type_), quoted(symbol), quoted(name)))
    for key, number in (("tickSize", tick_size), ("initialPrice", initial_price), ("price", price),
                        ("volume", volume), ("bid", bid), ("ask", ask)):
        text += ',"%s":%s' % (key, json_number(number))
    text += ',"direction":%d,"eventType":%d' % (direction, event_type)
    text += ',"feeds":' + ("null" if feeds is None else "[" + ",".join(feeds) + "]")
    if version:
        text += ',"version":"%s"' % version
    return text + "}"


def feed_registered(symbol, tick_size, initial_price):
    return message("feedRegistered", symbol, symbol, tick_size, initial_price)


def feed_unregistered(symbol):
    return message("feedUnregistered", symbol)


def empty_feeds():
    return message("feeds", feeds=[], version="2.0.0")


def round_to_tick(value, tick):
    if tick == 0 or value == 1.7976931348623157e308:
        return value
    base = math.trunc(value / tick) * tick
    rest = value - base
    if value > 0 and tick * 0.001 >= tick * 0.5 - rest:
        return base + tick
    if value < 0 and tick * 0.001 >= tick * 0.5 + rest:
        return base - tick
    return base


def read_tape(path):
    records = []
    with open(path) as tape:
        for line in tape:
            line = line.split("#", 1)[0].split()
            if not line:
                continue
            sequence, type_ = int(line[0]), int(line[1])
            price, volume, bid, ask, bid_size, ask_size = (float(x) for x in line[2:8])
            records.append((sequence, type_, price, volume, bid, ask, bid_size, ask_size))
    return records


def first_trade_price(records):
    """The price a chart fed from these records starts at: the first trade's."""
    return next(price for _, type_, price, *_ in records if type_ in (1, 2))


def messages_from(records, start, symbol, tick):
    """The messages of the records from index `start` on, for a chart whose
    capture starts there (mode 0, multiplier 1, whole-unit volumes)."""
    epsilon = tick * 0.01 if tick > 0 else 1e-9
    last_bid = last_ask = 0.0
    out = []
    for sequence, type_, price, volume, bid, ask, bid_size, ask_size in records[start:]:
        bid = round_to_tick(bid, tick)
        ask = round_to_tick(ask, tick)
        if type_ == 6:
            bid_event = 1 if bid > last_bid else 2 if last_bid > bid else 30
            ask_event = 3 if last_ask > ask else 4 if ask > last_ask else 31
            last_bid, last_ask = bid, ask
            out.append(message("depth", symbol, price=bid, volume=float(int(bid_size)),
                               event_type=bid_event))
            out.append(message("depth", symbol, price=ask, volume=float(int(ask_size)),
                               event_type=ask_event))
        elif type_ in (1, 2):
            price = round_to_tick(price, tick)
            direction = 1 if type_ == 1 else 0
            if bid > 0 and ask > 0:
                if price - ask > epsilon:
                    direction = 3
                elif bid - price > epsilon:
                    direction = 4
            out.append(message("trade", symbol, price=price, volume=volume, bid=bid, ask=ask,
                               direction=direction))
    return out


def matching_start(records, received, symbol, tick):
    """The index at which capture must have started for `received` to be
    exactly what the tape gives from there to its end, or None."""
    if not received:
        return None
    for start in range(len(records)):
        expected = messages_from(records, start, symbol, tick)
        if expected and expected[0] == received[0] and expected == received:
            return start
        if len(expected) < len(received):
            return None
    return None


def short_tape(source, folder, count):
    """The first records of a sample tape, in a file of their own."""
    kept = []
    with open(source) as tape:
        for line in tape:
            if line.startswith("#"):
                continue
            kept.append(line)
            if len(kept) == count:
                break
    path = os.path.join(folder, os.path.basename(source))
    with open(path, "w") as out:
        out.writelines(kept)
    return path
