// Soak clients on node's ws package: KEPT clients that read everything until
// the bridge closes them, and CHURNING clients that stay one to three seconds,
// close, and come back. Prints "ready" once the kept clients are open, a status
// line every 10 s, and one JSON line per client at the end (the fields and the
// stream rules of tests/e2e/soak_check.h). Ends when every kept client is closed.
//   node soak_node.mjs ws://127.0.0.1:PORT/ KEPT CHURNING
import WebSocket from 'ws';

const [url, keptArg, churningArg] = process.argv.slice(2);
const print = (line) => process.stdout.write(line + '\n');

// Every record number once per symbol, a quote's bid and ask together.
class StreamCheck {
  constructor() { this.symbols = new Map(); this.messages = 0; this.missed = 0; }
  startConnection() { for (const s of this.symbols.values()) s.started = false; }
  endConnection(countUnfinished) {
    for (const s of this.symbols.values()) {
      if (countUnfinished && s.started && s.awaitingAsk) this.missed++;
      s.started = false;
    }
  }
  take(text) {
    this.messages++;
    const m = JSON.parse(text);
    if (m.type !== 'trade' && m.type !== 'depth') return;
    let s = this.symbols.get(m.symbol);
    if (!s) {
      s = { started: false, awaitingAsk: false, first: 0, last: 0, messages: 0 };
      this.symbols.set(m.symbol, s);
    }
    const record = Math.trunc(m.volume);
    const ask = m.type === 'depth' && [3, 4, 31].includes(m.eventType);
    s.messages++;
    if (s.started && s.awaitingAsk) {
      s.awaitingAsk = false;
      if (ask && record === s.last) return;
      this.missed++;
    }
    if (!s.started) {
      s.started = true;
      if (s.first === 0) s.first = record;
    } else if (record <= s.last) {
      this.missed++;
    } else {
      this.missed += record - s.last - 1;
    }
    s.last = record;
    s.awaitingAsk = m.type === 'depth' && !ask;
  }
  symbolsJson() {
    const out = {};
    for (const [name, s] of this.symbols) out[name] = { first: s.first, last: s.last, messages: s.messages };
    return out;
  }
}

const clients = [];
let keptOpen = 0;
const keptCount = Number(keptArg);

function connect(client) {
  const ws = new WebSocket(url, { perMessageDeflate: false });
  client.ws = ws;
  client.sessions++;
  client.check.startConnection();
  let closedByUs = false;
  let opened = false;
  ws.on('open', () => {
    opened = true;
    if (client.role === 'kept' && ++keptOpen === keptCount) print('ready');
    if (client.role === 'churning') {
      setTimeout(() => { closedByUs = true; ws.close(1000); }, 1000 + Math.random() * 2000);
    }
  });
  ws.on('message', (data, isBinary) => { if (!isBinary) client.check.take(data.toString()); });
  ws.on('error', () => {});
  ws.on('close', (code) => {
    // A dropped connection may end anywhere; a closed one must end whole.
    client.check.endConnection(client.role === 'kept' && code !== 1005 && code !== 1006);
    client.ws = null;
    client.end = code === 1005 || code === 1006 ? 'closed without a close frame' : `close ${code}`;
    // A connection still opening when the bridge stops was never dropped.
    if (code === 1006 && opened && !closedByUs) client.abnormal++;
    if (client.role === 'churning' && closedByUs && clients.some((c) => c.role === 'kept' && c.ws)) {
      connect(client);
    }
    if (!clients.some((c) => c.role === 'kept' && c.ws)) finish();
  });
}

let finished = false;
function finish() {
  if (finished) return;
  finished = true;
  for (const c of clients) {
    if (c.ws) c.ws.terminate();
    print(JSON.stringify({ client: c.name, role: c.role, messages: c.check.messages, missed: c.check.missed,
      sessions: c.sessions, abnormal: c.abnormal, end: c.end, symbols: c.check.symbolsJson() }));
  }
  process.exit(0);
}

for (const [role, count] of [['kept', keptCount], ['churning', Number(churningArg)]]) {
  for (let i = 0; i < count; i++) {
    const client = { name: `node-${role}-${i}`, role, check: new StreamCheck(), sessions: 0, abnormal: 0, end: 'open' };
    clients.push(client);
    connect(client);
  }
}
setInterval(() => {
  const kept = clients.filter((c) => c.role === 'kept');
  const messages = kept.reduce((n, c) => n + c.check.messages, 0);
  const missed = kept.reduce((n, c) => n + c.check.missed, 0);
  print(`status node: ${clients.filter((c) => c.ws && c.ws.readyState === WebSocket.OPEN).length} open, ` +
        `kept clients received ${messages} messages, missed ${missed} records`);
}, 10000);
process.on('SIGTERM', finish);
