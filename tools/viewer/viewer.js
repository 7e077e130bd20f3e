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

  const el = (id) => document.getElementById(id);
  const port = readPort(window.location.search);
  const address = `ws://localhost:${port}/`;

  // symbol -> { symbol, tick, last, bid, ask, since (Date), active, cells, row }
  const feeds = new Map();
  let pendingTrades = [];  // not yet on the page, newest last, at most TAPE_LENGTH
  let dirtyFeeds = new Set();
  let flushScheduled = false;

  let socket = null;
  let retryMs = RETRY_FIRST_MS;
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
    setState('connecting', 'Connecting');
    let ws;
    try {
      ws = new WebSocket(address);
    } catch (err) {
      scheduleRetry();
      return;
    }
    socket = ws;
    ws.onopen = () => {
      if (ws !== socket) return;
      retryMs = RETRY_FIRST_MS;
      setState('open', 'Connected');
      document.body.classList.remove('stale');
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
      flush();  // what came last is on the page as the state changes
      clearInterval(pingTimer);
      document.body.classList.add('stale');
      scheduleRetry();
    };
  }

  function scheduleRetry() {
    const wait = retryMs;
    retryMs = Math.min(retryMs * 2, RETRY_MAX_MS);
    setState('closed', `Disconnected, retrying in ${(wait / 1000).toFixed(1)} s`);
    setTimeout(connect, wait);
  }

  function sendPing() {
    if (!socket || socket.readyState !== WebSocket.OPEN) return;
    pingsOutstanding.push(performance.now());
    socket.send('{"type":"ping"}');
  }

  function handle(text) {
    total += 1;
    thisSecond += 1;
    const message = M.parseMessage(text);
    if (!message) return;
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
          markDirty(feed);
        }
        break;
      case 'feedUnregistered':
        if (symbol && feeds.has(symbol)) {
          const feed = feeds.get(symbol);
          feed.active = false;
          markDirty(feed);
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
      feed = { symbol, tick: 0, last: null, bid: null, ask: null, since: null, active: true };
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
      markDirty(feed);
    }
    scheduleFlush();
  }

  function trade(symbol, message) {
    const feed = feedFor(symbol);
    feed.last = message.price;
    if (message.bid) feed.bid = message.bid;
    if (message.ask) feed.ask = message.ask;
    markDirty(feed);
    pendingTrades.push({ at: new Date(), symbol, price: message.price, volume: message.volume,
                         bid: message.bid, ask: message.ask, direction: message.direction });
    if (pendingTrades.length > TAPE_LENGTH) pendingTrades.shift();
  }

  function depth(symbol, message) {
    const side = M.depthSide(message.eventType);
    if (!side) return;
    const feed = feedFor(symbol);
    feed[side] = message.price;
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
    for (const t of trades) body.insertBefore(tapeRow(t), body.firstChild);
    while (body.rows.length > TAPE_LENGTH) body.lastChild.remove();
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
  }

  function tapeRow(t) {
    const tick = feeds.get(t.symbol)?.tick ?? 0;
    const row = document.createElement('tr');
    const side = M.tradeSide(t.direction);
    if (side) row.className = side;
    cell(row, M.formatTime(t.at));
    cell(row, t.symbol);
    cell(row, M.formatPrice(t.price, tick), 'num');
    cell(row, M.formatNumber(t.volume), 'num');
    cell(row, M.formatPrice(t.bid, tick), 'num');
    cell(row, M.formatPrice(t.ask, tick), 'num');
    cell(row, M.tradeSideText(t.direction));
    return row;
  }

  setInterval(() => {
    el('rate').textContent = String(thisSecond);
    el('total').textContent = String(total);
    thisSecond = 0;
  }, 1000);

  el('address').textContent = address;
  connect();
})();
