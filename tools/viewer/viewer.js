// The viewer page: one WebSocket client of the bridge that shows what it gets.
// Every text from a message reaches the page through textContent, never as
// markup: a symbol is whatever the charting platform calls it.
'use strict';

(() => {
  const M = TvxMessages;
  const TAPE_LENGTH = 200;
  const PING_EVERY_MS = 5000;
  const RETRY_FIRST_MS = 500;
  const RETRY_MAX_MS = 10000;
  const TICK_MS = 100;  // the retry countdown and the feeds' ages move this often

  const el = (id) => document.getElementById(id);
  const port = readPort(window.location.search);
  const address = `ws://localhost:${port}/`;
  // Where this tab stands in the bridge's numbered broadcasts, kept across a
  // reload of the page: { epoch, seq, at }, `at` when the page last read.
  const POSITION_KEY = `tvx-viewer-position:${port}`;

  // symbol -> { symbol, tick, last, bid, ask, since (Date), heardAt (performance.now() of
  // the last message about it), active, cells, row }
  const feeds = new Map();
  // Not yet on the page, newest last, at most TAPE_LENGTH: trades, and the
  // dividers that say, where the page came back after losing the connection,
  // whether the bridge replayed what it missed.
  let pendingTrades = [];
  let tradeRows = 0;  // trade rows on the page (dividers not counted)
  let dirtyFeeds = new Set();
  let flushScheduled = false;

  let socket = null;
  let retryMs = RETRY_FIRST_MS;
  let retryAt = null;  // performance.now() of the next attempt while disconnected
  // Date the page lost the bridge (its connection closed, or the page went
  // away for a reload), until the divider that says what became of it.
  let lostAt = null;
  let backAt = null;   // Date the current connection opened
  const saved = loadPosition();
  const tracker = M.createResumeTracker(saved);
  let savedPosition = JSON.stringify(tracker.position());
  if (saved) lostAt = new Date(saved.at);
  let pingTimer = null;
  let pingsOutstanding = [];
  let total = 0;
  let thisSecond = 0;

  function readPort(search) {
    const text = new URLSearchParams(search).get('port');
    const value = Number(text);
    return text && /^\d+$/.test(text) && value >= 1 && value <= 65535 ? value : 5050;
  }

  function setState(kind, text) {
    const state = el('state');
    state.className = `state state-${kind}`;
    state.textContent = text;
  }

  function connect() {
    retryAt = null;
    setState('connecting', 'Connecting');
    let ws;
    try {
      ws = new WebSocket(address + tracker.query());
    } catch (err) {
      scheduleRetry();
      return;
    }
    socket = ws;
    ws.onopen = () => {
      if (ws !== socket) return;
      ws.wasOpen = true;
      retryMs = RETRY_FIRST_MS;
      setState('open', 'Connected');
      document.body.classList.remove('disconnected');
      backAt = new Date();
      tracker.opened();
      pingsOutstanding = [];
      sendPing();
      pingTimer = setInterval(sendPing, PING_EVERY_MS);
    };
    ws.onmessage = (event) => {
      if (ws === socket) handle(event.data);
    };
    ws.onclose = () => {
      if (ws !== socket) return;
      socket = null;
      // A connection closed before its divider keeps the loss it came back
      // from: the next divider covers both.
      if (ws.wasOpen && !lostAt) lostAt = new Date();
      flush();  // what came last is on the page as the state changes
      clearInterval(pingTimer);
      document.body.classList.add('disconnected');
      scheduleRetry();
    };
  }

  function scheduleRetry() {
    const wait = retryMs;
    retryMs = Math.min(retryMs * 2, RETRY_MAX_MS);
    retryAt = performance.now() + wait;
    setState('closed', M.retryText(wait));
    setTimeout(connect, wait);
  }

  function sendPing() {
    if (!socket || socket.readyState !== WebSocket.OPEN) return;
    pingsOutstanding.push(performance.now());
    socket.send('{"type":"ping"}');
  }

  function handle(text) {
    const read = tracker.read(M.parseMessage(text));
    // What the bridge made of the reconnect goes into the tape where it is
    // known: above the messages it replayed, below the live ones.
    const replayed = read.outcome !== null && read.outcome.gap === undefined;
    if (read.outcome && !replayed) reconnected(read.outcome);
    if (!read.control) {
      total += 1;
      thisSecond += 1;
    }
    for (const message of read.apply) {
      if (message) apply(message);
    }
    if (replayed) reconnected(read.outcome);
  }

  // A first connect has nothing to say.
  function reconnected(outcome) {
    if (!lostAt) return;
    toTape({ divider: true, lostAt, backAt, outcome });
    lostAt = null;
    scheduleFlush();
  }

  function toTape(entry) {
    pendingTrades.push(entry);
    if (pendingTrades.length > TAPE_LENGTH) pendingTrades.shift();
  }

  function apply(message) {
    const symbol = typeof message.symbol === 'string' ? message.symbol : null;
    switch (message.type) {
      case 'feeds':
        replaceFeeds(Array.isArray(message.feeds) ? message.feeds : []);
        break;
      case 'feedRegistered':
        if (symbol) {
          const feed = feedFor(symbol);
          Object.assign(feed, { tick: message.tickSize, last: message.initialPrice, bid: null,
                                ask: null, since: new Date(), active: true });
          heard(feed);
        }
        break;
      case 'feedUnregistered':
        if (symbol && feeds.has(symbol)) {
          const feed = feeds.get(symbol);
          feed.active = false;
          heard(feed);
        }
        break;
      case 'trade':
        if (symbol) trade(symbol, message);
        break;
      case 'depth':
        if (symbol) depth(symbol, message);
        break;
      case 'pong':
        if (pingsOutstanding.length) {
          const rtt = performance.now() - pingsOutstanding.shift();
          el('rtt').textContent = `${rtt.toFixed(1)} ms`;
        }
        break;
      default:
        break;  // a kind this page does not know: counted, not shown
    }
  }

  function feedFor(symbol) {
    let feed = feeds.get(symbol);
    if (!feed) {
      feed = { symbol, tick: 0, last: null, bid: null, ask: null, since: null, active: true,
               heardAt: performance.now() };
      feeds.set(symbol, feed);
    }
    return feed;
  }

  function replaceFeeds(list) {
    for (const feed of feeds.values()) feed.row?.remove();
    feeds.clear();
    for (const item of list) {
      if (!item || typeof item.symbol !== 'string') continue;
      const feed = feedFor(item.symbol);
      Object.assign(feed, { tick: item.tickSize, last: item.lastPrice || item.initialPrice,
                            bid: item.bid || null, ask: item.ask || null,
                            since: M.parseStamp(item.registeredAt), active: item.isActive !== false });
      heard(feed);
    }
    scheduleFlush();
  }

  function trade(symbol, message) {
    const feed = feedFor(symbol);
    feed.last = message.price;
    if (message.bid) feed.bid = message.bid;
    if (message.ask) feed.ask = message.ask;
    heard(feed);
    toTape({ at: new Date(), symbol, price: message.price, volume: message.volume,
             bid: message.bid, ask: message.ask, direction: message.direction });
  }

  function depth(symbol, message) {
    const side = M.depthSide(message.eventType);
    if (!side) return;
    const feed = feedFor(symbol);
    feed[side] = message.price;
    heard(feed);
  }

  function heard(feed) {
    feed.heardAt = performance.now();
    markDirty(feed);
  }

  function markDirty(feed) {
    dirtyFeeds.add(feed);
    scheduleFlush();
  }

  // The page is written at most once a frame, however fast messages come.
  function scheduleFlush() {
    if (flushScheduled) return;
    flushScheduled = true;
    requestAnimationFrame(flush);
  }

  function flush() {
    flushScheduled = false;
    for (const feed of dirtyFeeds) renderFeed(feed);
    dirtyFeeds = new Set();
    el('no-feeds').hidden = feeds.size > 0;
    const trades = pendingTrades;
    pendingTrades = [];
    const body = el('tape').tBodies[0];
    for (const t of trades) {
      body.insertBefore(t.divider ? dividerRow(t) : tapeRow(t), body.firstChild);
      if (!t.divider) tradeRows += 1;
    }
    // The oldest trades go, and a divider left below the trades that stay
    // marks a boundary with trades no longer shown.
    let trimmed = false;
    for (let last = body.lastChild; last && (tradeRows > TAPE_LENGTH ||
         (trimmed && last.classList.contains('divider'))); last = body.lastChild) {
      if (!last.classList.contains('divider')) tradeRows -= 1;
      trimmed = true;
      last.remove();
    }
    savePosition();
  }

  function loadPosition() {
    try {
      const kept = JSON.parse(sessionStorage.getItem(POSITION_KEY));
      const position = M.readPosition(kept);
      return position && Number.isFinite(kept.at) ? { ...position, at: kept.at } : null;
    } catch (err) {
      return null;  // storage refused, or a value this page did not write
    }
  }

  // Written as the page is written, once a frame at most, and as it goes.
  function savePosition(force = false) {
    const position = tracker.position();
    const text = JSON.stringify(position);
    if (!position || (!force && text === savedPosition)) return;
    savedPosition = text;
    try {
      sessionStorage.setItem(POSITION_KEY, JSON.stringify({ ...position, at: Date.now() }));
    } catch (err) {
      // storage refused: a reload then starts afresh, as a first connect
    }
  }

  function cell(row, text, className) {
    const td = row.insertCell();
    td.textContent = text;
    if (className) td.className = className;
    return td;
  }

  function renderFeed(feed) {
    if (!feeds.has(feed.symbol)) return;
    if (!feed.row) {
      feed.row = document.createElement('tr');
      feed.cells = {
        symbol: cell(feed.row, feed.symbol),
        last: cell(feed.row, '', 'num'),
        bid: cell(feed.row, '', 'num'),
        ask: cell(feed.row, '', 'num'),
        tick: cell(feed.row, '', 'num'),
        since: cell(feed.row, ''),
        heard: cell(feed.row, 'num'),
      };
      const body = el('feeds').tBodies[0];
      const after = [...feeds.values()]
        .filter((f) => f.row && f !== feed && f.row.parentNode === body && f.symbol > feed.symbol)
        .sort((a, b) => (a.symbol < b.symbol ? -1 : 1))[0];
      body.insertBefore(feed.row, after ? after.row : null);
    }
    const c = feed.cells;
    c.last.textContent = M.formatPrice(feed.last, feed.tick);
    c.bid.textContent = M.formatPrice(feed.bid, feed.tick);
    c.ask.textContent = M.formatPrice(feed.ask, feed.tick);
    c.tick.textContent = M.formatNumber(feed.tick);
    c.since.textContent = feed.active ? M.formatTime(feed.since) : 'unregistered';
    feed.row.classList.toggle('inactive', !feed.active);
    renderAge(feed, performance.now());
  }

  // A feed of the bridge that has said nothing for a while is marked stale;
  // one that is gone is marked inactive instead.
  function renderAge(feed, now) {
    if (!feed.row) return;
    const age = now - feed.heardAt;
    const stale = feed.active && M.isStale(age);
    const heard = feed.cells.heard;
    heard.textContent = M.formatAge(age);
    if (stale) {
      const badge = document.createElement('span');
      badge.className = 'badge';
      badge.textContent = 'stale';
      heard.append(' ', badge);
    }
    feed.row.classList.toggle('stale', stale);
  }

  function tapeRow(t) {
    const tick = feeds.get(t.symbol)?.tick ?? 0;
    const row = document.createElement('tr');
    const side = M.tradeSide(t.direction);
    if (side) row.className = side;
    cell(row, M.formatTime(t.at, true));
    cell(row, t.symbol).title = t.symbol;  // cut to the column's width when long
    cell(row, M.formatPrice(t.price, tick), 'num');
    cell(row, M.formatNumber(t.volume), 'num');
    cell(row, M.formatPrice(t.bid, tick), 'num');
    cell(row, M.formatPrice(t.ask, tick), 'num');
    cell(row, M.tradeSideText(t.direction));
    return row;
  }

  function dividerRow(d) {
    const row = document.createElement('tr');
    // Told apart at a glance: a hole in the tape stands out, a filled one less.
    row.className = `divider ${d.outcome.gap === undefined ? 'resumed' : 'gap'}`;
    const td = cell(row, `${M.outcomeText(d.outcome)} (disconnected from ` +
                         `${M.formatTime(d.lostAt, true)} to ${M.formatTime(d.backAt, true)})`);
    td.colSpan = 7;
    return row;
  }

  setInterval(() => {
    const now = performance.now();
    if (retryAt !== null) setState('closed', M.retryText(retryAt - now));
    for (const feed of feeds.values()) renderAge(feed, now);
  }, TICK_MS);

  setInterval(() => {
    el('rate').textContent = String(thisSecond);
    el('total').textContent = String(total);
    thisSecond = 0;
  }, 1000);

  window.addEventListener('pagehide', () => savePosition(true));
  el('address').textContent = address;
  connect();
})();
