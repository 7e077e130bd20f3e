// The viewer's reading of the bridge's messages (tools/viewer/messages.js),
// in node: the bare NaN and Infinity the bridge may write, sides, and numbers.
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
