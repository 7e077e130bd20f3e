// The viewer's reading of the bridge's messages (tools/viewer/messages.js),
// in node: the bare NaN and Infinity the bridge may write, sides, numbers, and
// following the numbered broadcasts across reconnects.
//   node viewer_messages_test.mjs PATH/TO/messages.js
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import vm from 'node:vm';

const M = vm.runInThisContext(`${readFileSync(process.argv[2], 'utf8')}\nTvxMessages`);

test('bare NaN and infinities outside strings read as null; inside strings they stay', () => {
  const trade = M.parseMessage('{"type":"trade","symbol":"NaN Infinity","price":NaN,' +
    '"volume":Infinity,"bid":-Infinity,"ask":1.5,"feeds":null}');
  assert.deepEqual(trade, { type: 'trade', symbol: 'NaN Infinity', price: null, volume: null,
                            bid: null, ask: 1.5, feeds: null });
  assert.equal(M.parseMessage('{"symbol":"a\\"NaN","price":NaN}').symbol, 'a"NaN');
  for (const text of ['', 'NaN', '[1]', '"text"', '{"type":', null, 42]) {
    assert.equal(M.parseMessage(text), null, String(text));
  }
});

test('trade sides and depth sides by their codes', () => {
  assert.deepEqual([0, 1, 3, 4, 2, -1].map(M.tradeSide), ['buy', 'sell', 'buy', 'sell', '', '']);
  assert.deepEqual([1, 2, 30, 3, 4, 31, 0, 5].map(M.depthSide),
                   ['bid', 'bid', 'bid', 'ask', 'ask', 'ask', null, null]);
});

test('prices show the decimals of the tick, also of a single-precision tick', () => {
  const cases = [[6012.25, 0.25, '6012.25'], [21430, 0.25, '21430.00'],
                 [1.23, 0.009999999776482582, '1.23'], [105, 1, '105'],
                 [0.5, 0.0001, '0.5000'], [7, 0, '7.00'], [NaN, 0.25, '-'], [null, 0.25, '-']];
  for (const [value, tick, text] of cases) assert.equal(M.formatPrice(value, tick), text);
});

test('registration stamps with seven fraction digits are read as UTC', () => {
  const when = M.parseStamp('2026-12-13T04:50:01.1230000Z');
  assert.equal(when.toISOString(), '2026-12-13T04:50:01.123Z');
  assert.equal(M.parseStamp(''), null);
  assert.equal(M.parseStamp('yesterday'), null);
});

test('times of day: seconds for the feeds, milliseconds for the trades', () => {
  const when = new Date(2026, 11, 13, 9, 5, 7, 42);  // local time, as the page shows it
  assert.equal(M.formatTime(when), '09:05:07');
  assert.equal(M.formatTime(when, true), '09:05:07.042');
  assert.equal(M.formatTime(new Date(2026, 0, 1, 23, 59, 59, 999), true), '23:59:59.999');
  for (const bad of [null, undefined, '09:05:07', new Date(NaN)]) {
    assert.equal(M.formatTime(bad, true), '-', String(bad));
  }
});

test('a feed\'s age reads in tenths, then seconds, minutes, hours; stale from 5 s', () => {
  const cases = [[0, '0.0 s ago', false], [-20, '0.0 s ago', false], [99, '0.0 s ago', false],
                 [4999, '4.9 s ago', false], [5000, '5.0 s ago', true], [9999, '9.9 s ago', true],
                 [10000, '10 s ago', true], [59999, '59 s ago', true], [60000, '1 min ago', true],
                 [3599999, '59 min ago', true], [7200000, '2 h ago', true]];
  for (const [ms, text, stale] of cases) {
    assert.equal(M.formatAge(ms), text, String(ms));
    assert.equal(M.isStale(ms), stale, String(ms));
  }
  assert.equal(M.STALE_AFTER_MS, 5000);
  assert.equal(M.formatAge(NaN), '-');
  assert.equal(M.isStale(undefined), false);
});

test('the retry line counts down in tenths, rounded up, never below zero', () => {
  const cases = [[10000, '10.0'], [3210, '3.3'], [3200, '3.2'], [1, '0.1'], [0, '0.0'],
                 [-150, '0.0']];
  for (const [ms, seconds] of cases) {
    assert.equal(M.retryText(ms), `Disconnected, retrying in ${seconds} s`, String(ms));
  }
});

// Runs a connection's messages through a tracker and returns what the page
// would show, in order, with the outcome where it became known.
function connection(tracker, messages) {
  tracker.opened();
  const shown = [];
  for (const message of messages) {
    const read = tracker.read(message);
    const replayed = read.outcome !== null && read.outcome.gap === undefined;
    if (read.outcome && !replayed) shown.push(M.outcomeText(read.outcome));
    shown.push(...read.apply.map((m) => m?.type === 'trade' ? m.price : m?.type ?? null));
    if (replayed) shown.push(M.outcomeText(read.outcome));
  }
  return shown;
}

const EPOCH = 'Ab3_-x9Zq0LmN2pR';
const feeds = { type: 'feeds', feeds: [] };
const trade = (price) => ({ type: 'trade', symbol: 'ESZ5', price });
const seq = (n) => ({ type: 'seq', seq: n });

test('a first connect asks to be numbered; a reconnect to resume after the last seq read', () => {
  const tracker = M.createResumeTracker(null);
  assert.equal(tracker.query(), '?resume');
  connection(tracker, [feeds, { type: 'resume', epoch: EPOCH, seq: 7 }]);
  assert.equal(tracker.query(), `?resume=${EPOCH}.7`);
  connection(tracker, [feeds, { type: 'resume', epoch: EPOCH, seq: 7 }, trade(1), seq(8), trade(2),
                       trade(3)]);  // 9 cut off before its seq
  assert.equal(tracker.query(), `?resume=${EPOCH}.8`);
  assert.deepEqual(tracker.position(), { epoch: EPOCH, seq: 8 });
  assert.equal(M.createResumeTracker({ epoch: EPOCH, seq: 0, at: 5 }).query(),
               `?resume=${EPOCH}.0`);
});

test('kept positions that are not the bridge\'s are not sent back', () => {
  const kept = [null, 'x', { epoch: EPOCH }, { epoch: EPOCH, seq: -1 }, { epoch: EPOCH, seq: 1.5 },
                { epoch: EPOCH, seq: 2 ** 53 }, { epoch: '', seq: 1 }, { epoch: 'a.b', seq: 1 },
                { epoch: 'a&resume=b', seq: 1 }, { epoch: 'a'.repeat(65), seq: 1 }];
  for (const saved of kept) {
    assert.equal(M.readPosition(saved), null, JSON.stringify(saved));
    assert.equal(M.createResumeTracker(saved).query(), '?resume', JSON.stringify(saved));
  }
  assert.deepEqual(M.readPosition({ epoch: 'a'.repeat(64), seq: 0, at: 1 }),
                   { epoch: 'a'.repeat(64), seq: 0 });
});

test('what a connection shows, and what the divider says, by how the bridge answers', () => {
  const at5 = { epoch: EPOCH, seq: 5 };
  const cases = [
    ['without a position: a gap, which the page tells only after losing a connection',
     null, [feeds, { type: 'resume', epoch: EPOCH, seq: 5 }, trade(1), seq(6), { type: 'pong' }],
     ['feeds', 'gap: this page did not know where it left off', 1, 'pong'], 6],
    ['a resume: the replayed messages, then the divider with their count, then live',
     at5, [feeds, { type: 'resume', epoch: EPOCH, seq: 7 }, trade(1), { type: 'depth' }, seq(6),
           { type: 'feedRegistered' }, seq(7), trade(2), seq(8)],
     ['feeds', 1, 'depth', 'feedRegistered', 'resumed: 3 messages replayed', 2], 8],
    ['a pong within the replay is shown at once and not counted',
     at5, [feeds, { type: 'resume', epoch: EPOCH, seq: 6 }, trade(1), { type: 'pong' }, seq(6)],
     ['feeds', 'pong', 1, 'resumed: 1 messages replayed'], 6],
    ['a resume with nothing missed',
     at5, [feeds, { type: 'resume', epoch: EPOCH, seq: 5 }, trade(1), seq(6)],
     ['feeds', 'resumed: 0 messages replayed', 1], 6],
    ['another bridge',
     at5, [feeds, { type: 'resumeFailed', reason: 'unknownEpoch', epoch: 'other', seq: 40 },
           trade(1), seq(41)],
     ['feeds', 'gap: the bridge was restarted', 1], 41],
    ['too long away',
     at5, [feeds, { type: 'resumeFailed', reason: 'expired', epoch: EPOCH, seq: 900 }],
     ['feeds', 'gap: away too long for the bridge to replay what was missed'], 900],
    ['a number the bridge has not made',
     at5, [feeds, { type: 'resumeFailed', reason: 'ahead', epoch: EPOCH, seq: 2 }],
     ['feeds', 'gap: the bridge did not know where this page left off'], 2],
    ['a position the bridge could not read', at5,
     [feeds, { type: 'resumeFailed', reason: 'malformed', epoch: EPOCH, seq: 2 }],
     ['feeds', 'gap: the bridge could not read where this page left off'], 2],
    ['a bridge busy with the replays of others', at5,
     [feeds, { type: 'resumeFailed', reason: 'busy', epoch: EPOCH, seq: 7 }, trade(1), seq(8)],
     ['feeds', 'gap: the bridge was busy replaying for other connections', 1], 8],
    ['a reason this page does not know', at5,
     [feeds, { type: 'resumeFailed', reason: 'toString', epoch: EPOCH, seq: 2 }],
     ['feeds', 'gap: the bridge could not replay what was missed'], 2],
    ['a bridge that does not number its broadcasts', at5, [feeds, trade(1), trade(2), seq(9)],
     ['feeds', 'gap: this bridge does not replay what was missed', 1, 2], 5],
  ];
  for (const [what, saved, messages, shown, seqAfter] of cases) {
    const tracker = M.createResumeTracker(saved);
    assert.deepEqual(connection(tracker, messages), shown, what);
    assert.equal(tracker.position()?.seq ?? null, seqAfter, what);
  }
});

test('a broadcast cut off before its seq is shown once, when replayed whole', () => {
  const tracker = M.createResumeTracker(null);
  const first = connection(tracker, [feeds, { type: 'resume', epoch: EPOCH, seq: 0 }, trade(1),
                                     seq(1), trade(2), trade(3)]);
  assert.deepEqual(first, ['feeds', 'gap: this page did not know where it left off', 1]);
  const second = connection(tracker, [feeds, { type: 'resume', epoch: EPOCH, seq: 2 }, trade(2),
                                      trade(3), seq(2), trade(4), seq(3)]);
  assert.deepEqual(second, ['feeds', 2, 3, 'resumed: 2 messages replayed', 4]);
});

test('sequence notes and texts that are not messages never reach the page as rows', () => {
  const tracker = M.createResumeTracker(null);
  tracker.opened();
  for (const message of [feeds, { type: 'resume', epoch: EPOCH, seq: 0 }, seq(1),
                         { type: 'resumeFailed', reason: 'ahead', epoch: EPOCH, seq: 1 },
                         { type: 'resume', epoch: EPOCH, seq: 1 }]) {
    const read = tracker.read(message);
    assert.equal(read.control, message.type !== 'feeds', message.type);
    assert.deepEqual(read.apply, message.type === 'feeds' ? [feeds] : [], message.type);
  }
  // A late "resume" or "resumeFailed" does not move the position.
  assert.deepEqual(tracker.position(), { epoch: EPOCH, seq: 1 });
});

test('a broadcast held past its bound is shown as it comes', () => {
  const tracker = M.createResumeTracker(null);
  tracker.opened();
  tracker.read(feeds);
  tracker.read({ type: 'resume', epoch: EPOCH, seq: 0 });
  let shown = 0;
  for (let i = 0; i <= M.MAX_HELD; i += 1) shown += tracker.read(trade(i)).apply.length;
  assert.equal(shown, M.MAX_HELD + 1);
  assert.deepEqual(tracker.read(seq(1)).apply, []);
});
