// What the viewer makes of the bridge's messages, apart from the page: reading
// a message, the side of a trade or quote, writing numbers, and following the
// bridge's numbered broadcasts to resume after a reconnect.
'use strict';

const TvxMessages = (() => {
  // The bridge writes a price that is not a number as the bare words NaN,
  // Infinity or -Infinity, which JSON.parse refuses; outside strings they are
  // read as null. Returns the message object, or null for text that is not a
  // JSON object.
  function parseMessage(text) {
    if (typeof text !== 'string') return null;
    let value;
    try {
      value = JSON.parse(text);
    } catch (err) {
      try {
        value = JSON.parse(replaceBareNumbers(text));
      } catch (err2) {
        return null;
      }
    }
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : null;
  }

  function replaceBareNumbers(text) {
    let out = '';
    let inString = false;
    for (let i = 0; i < text.length; i += 1) {
      const c = text[i];
      if (inString) {
        out += c;
        if (c === '\\') {
          out += text[i + 1] ?? '';
          i += 1;
        } else if (c === '"') {
          inString = false;
        }
        continue;
      }
      if (c === '"') {
        inString = true;
        out += c;
        continue;
      }
      const word = /^(-?Infinity|NaN)/.exec(text.slice(i, i + 9));
      if (word) {
        out += 'null';
        i += word[0].length - 1;
        continue;
      }
      out += c;
    }
    return out;
  }

  // Trade direction codes: 0 at the ask, 3 above it; 1 at the bid, 4 below it.
  function tradeSide(direction) {
    if (direction === 0 || direction === 3) return 'buy';
    if (direction === 1 || direction === 4) return 'sell';
    return '';
  }

  const SIDE_TEXT = { 0: 'at ask', 1: 'at bid', 3: 'above ask', 4: 'below bid' };
  function tradeSideText(direction) {
    return SIDE_TEXT[direction] ?? String(direction);
  }

  // Depth event codes: 1, 2, 30 move the bid side; 3, 4, 31 the ask side.
  function depthSide(eventType) {
    if (eventType === 1 || eventType === 2 || eventType === 30) return 'bid';
    if (eventType === 3 || eventType === 4 || eventType === 31) return 'ask';
    return null;
  }

  // Decimals that show every multiple of the tick: 2 for 0.25, also for a tick
  // such as 0.009999999776482582 (0.01 kept in single precision).
  function tickDecimals(tick) {
    if (!Number.isFinite(tick) || tick <= 0) return 2;
    for (let d = 0; d <= 8; d += 1) {
      const scaled = tick * 10 ** d;
      if (Math.abs(scaled - Math.round(scaled)) < 1e-6 * Math.max(1, scaled)) return d;
    }
    return 8;
  }

  function formatPrice(value, tick) {
    if (typeof value !== 'number' || !Number.isFinite(value)) return '-';
    return value.toFixed(tickDecimals(tick));
  }

  function formatNumber(value) {
    if (typeof value !== 'number' || !Number.isFinite(value)) return '-';
    return String(value);
  }

  // "2026-12-13T04:50:01.1230000Z": the feed's registration stamp, UTC.
  function parseStamp(text) {
    const m = /^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(?:\.(\d{1,3}))?/.exec(text ?? '');
    if (!m) return null;
    const [, y, mo, d, h, mi, s, ms] = m;
    const when = new Date(Date.UTC(+y, +mo - 1, +d, +h, +mi, +s, +(ms ?? '0').padEnd(3, '0')));
    return Number.isNaN(when.getTime()) ? null : when;
  }

  // "14:03:07", or with `millis` "14:03:07.042": local time of day.
  function formatTime(date, millis = false) {
    if (!(date instanceof Date) || Number.isNaN(date.getTime())) return '-';
    const two = (n) => String(n).padStart(2, '0');
    const seconds = `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
    return millis ? `${seconds}.${String(date.getMilliseconds()).padStart(3, '0')}` : seconds;
  }

  // A feed that has said nothing for this long may have a chart that stopped
  // updating, or may simply be quiet: either way the trader should know its
  // prices are not live.
  const STALE_AFTER_MS = 5000;

  // How long ago a feed's last message came: tenths of a second while that
  // still tells something, then whole seconds, minutes, hours.
  function formatAge(ms) {
    if (typeof ms !== 'number' || !Number.isFinite(ms)) return '-';
    const age = Math.max(0, ms);
    if (age < 10000) return `${(Math.floor(age / 100) / 10).toFixed(1)} s ago`;
    if (age < 60000) return `${Math.floor(age / 1000)} s ago`;
    if (age < 3600000) return `${Math.floor(age / 60000)} min ago`;
    return `${Math.floor(age / 3600000)} h ago`;
  }

  function isStale(ms) {
    return typeof ms === 'number' && ms >= STALE_AFTER_MS;
  }

  // The connection line while the page waits to try again; rounded up, so
  // that it never reads 0.0 s before the attempt.
  function retryText(msLeft) {
    const tenths = Math.max(0, Math.ceil(msLeft / 100));
    return `Disconnected, retrying in ${(tenths / 10).toFixed(1)} s`;
  }

  // Why the page could not get back what it missed, in a trader's words: by
  // the reason the bridge gives, and the page's own two last.
  const GAP_WORDS = {
    unknownEpoch: 'the bridge was restarted',
    expired: 'away too long for the bridge to replay what was missed',
    ahead: 'the bridge did not know where this page left off',
    malformed: 'the bridge could not read where this page left off',
    busy: 'the bridge was busy replaying for other connections',
    noPosition: 'this page did not know where it left off',
    noResume: 'this bridge does not replay what was missed',
  };
  const GAP_OTHER = 'the bridge could not replay what was missed';

  // The divider's words once the bridge has answered a reconnect: `outcome`
  // is { replayed: N } or { gap: reason }.
  function outcomeText(outcome) {
    if (outcome.gap === undefined) return `resumed: ${outcome.replayed} messages replayed`;
    return `gap: ${Object.hasOwn(GAP_WORDS, outcome.gap) ? GAP_WORDS[outcome.gap] : GAP_OTHER}`;
  }

  // A position as the bridge writes it into "resume" and as the page keeps
  // it; null for anything else.
  function readPosition(value) {
    if (!value || typeof value !== 'object') return null;
    const { epoch, seq } = value;
    if (typeof epoch !== 'string' || !/^[A-Za-z0-9_-]{1,64}$/.test(epoch)) return null;
    if (!Number.isSafeInteger(seq) || seq < 0) return null;
    return { epoch, seq };
  }

  // A broadcast whose sequence text has not come yet is held, so that one cut
  // off halfway, and replayed whole on the next connection, is shown once. A
  // piece of a broadcast holds a few hundred messages; past this many, they
  // are shown as they come.
  const MAX_HELD = 4096;

  // Where the page stands in the bridge's numbered broadcasts, and what each
  // message of a connection means for it. `saved` is a position kept from an
  // earlier page, or null.
  function createResumeTracker(saved) {
    let position = readPosition(saved);
    let link = null;  // the connection's own state, from opened()

    // The query that asks the bridge to number the broadcasts, and to resume
    // after the last one read when there is one.
    function query() {
      return position ? `?resume=${position.epoch}.${position.seq}` : '?resume';
    }

    function opened() {
      link = { asked: position !== null, phase: 'opening', numbered: false, target: 0,
               replayed: 0, held: [] };
    }

    function release(result) {
      if (link.phase === 'replaying') link.replayed += link.held.length;
      result.apply.push(...link.held);
      link.held = [];
    }

    function answer(message, result) {
      link.numbered = true;
      link.phase = 'live';
      const told = readPosition(message);
      if (message.type === 'resumeFailed') {
        position = told;
        result.outcome = { gap: message.reason };
      } else if (!told) {
        position = null;
        result.outcome = { gap: null };
      } else if (link.asked && told.epoch === position.epoch && told.seq >= position.seq) {
        if (told.seq > position.seq) {
          link.phase = 'replaying';
          link.target = told.seq;
        } else {
          result.outcome = { replayed: 0 };
        }
      } else {
        position = told;
        result.outcome = { gap: link.asked ? null : 'noPosition' };
      }
    }

    function sequence(message, result) {
      if (!link.numbered) return;
      if (Number.isSafeInteger(message.seq) && position) position.seq = message.seq;
      release(result);
      if (link.phase === 'replaying' && message.seq >= link.target) {
        link.phase = 'live';
        result.outcome = { replayed: link.replayed };
      }
    }

    // Takes one message of the connection (parsed, or null for text that is
    // not one) and returns { apply, outcome, control }: the messages to show
    // now, in order; how the bridge answered the reconnect, once it is known;
    // whether this one was the bridge's note on the sequence, never shown.
    function read(message) {
      const result = { apply: [], outcome: null, control: false };
      const type = message?.type;
      if (type === 'resume' || type === 'resumeFailed' || type === 'seq') {
        result.control = true;
        if (type === 'seq') {
          sequence(message, result);
        } else if (link.phase === 'opening') {
          answer(message, result);
        }
        return result;
      }
      if (link.phase === 'opening' && type !== 'feeds' && type !== 'pong') {
        link.phase = 'live';
        result.outcome = { gap: 'noResume' };
      }
      if (!link.numbered || type === 'pong') {
        result.apply.push(message);
        return result;
      }
      link.held.push(message);
      if (link.held.length > MAX_HELD) release(result);
      return result;
    }

    return { query, opened, read, position: () => (position ? { ...position } : null) };
  }

  return {
    parseMessage, tradeSide, tradeSideText, depthSide, tickDecimals, formatPrice, formatNumber,
    parseStamp, formatTime, formatAge, isStale, retryText, STALE_AFTER_MS, GAP_WORDS,
    outcomeText, readPosition, createResumeTracker, MAX_HELD,
  };
})();
