// node's ws as the server in broadcast_bench: the same trade texts, broadcast
// the way a ws server does it (wss.clients.forEach(c => c.send(text))), on the
// same schedule. Uses the ws package the tests install (tests/peers/ws).
//
//   node node_broadcast.mjs PORT EPOCH_NS PREFIX SUFFIX
//
// A text is PREFIX + stamp + SUFFIX, the stamp being nanoseconds after
// EPOCH_NS (CLOCK_MONOTONIC, as process.hrtime). Commands on stdin, one a line:
//   wait N                      answers "ok" once N clients are open
//   run BURSTS SIZE INTERVAL_NS sends BURSTS bursts of SIZE texts, one every
//                               INTERVAL_NS, then "end" to every client, and
//                               answers "cpu=NS call_p50=NS call_p99=NS"
import { createRequire } from 'node:module';
import readline from 'node:readline';

const require = createRequire(new URL('../tests/peers/ws/package.json', import.meta.url));
const { WebSocketServer, WebSocket } = require('ws');

const [port, epochText, prefix, suffix] = process.argv.slice(2);
const epoch = BigInt(epochText);
const wss = new WebSocketServer({ host: '127.0.0.1', port: Number(port) });

function openClients() {
  let open = 0;
  wss.clients.forEach((c) => { open += c.readyState === WebSocket.OPEN ? 1 : 0; });
  return open;
}

function waitFor(count) {
  const check = () => {
    if (openClients() === count) console.log('ok');
    else setTimeout(check, 5);
  };
  check();
}

function percentile(values, fraction) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(fraction * sorted.length))];
}

function run(bursts, size, intervalNs) {
  const calls = [];
  const cpuBefore = process.cpuUsage();
  const start = process.hrtime.bigint();
  let sent = 0;
  const burst = () => {
    const begin = process.hrtime.bigint();
    for (let i = 0; i < size; ++i) {
      const text = prefix + (process.hrtime.bigint() - epoch).toString() + suffix;
      wss.clients.forEach((c) => c.send(text));
    }
    calls.push(Number(process.hrtime.bigint() - begin));
    ++sent;
    if (sent === bursts) {
      const cpu = process.cpuUsage(cpuBefore);
      wss.clients.forEach((c) => c.send('end'));
      console.log(`cpu=${(cpu.user + cpu.system) * 1000} call_p50=${percentile(calls, 0.5)} ` +
                  `call_p99=${percentile(calls, 0.99)}`);
      return;
    }
    const due = start + BigInt(sent) * BigInt(intervalNs);
    const waitMs = Number(due - process.hrtime.bigint()) / 1e6;
    setTimeout(burst, Math.max(0, waitMs));
  };
  burst();
}

wss.on('listening', () => console.log('listening'));
readline.createInterface({ input: process.stdin }).on('line', (line) => {
  const [command, ...args] = line.trim().split(/\s+/);
  if (command === 'wait') waitFor(Number(args[0]));
  else if (command === 'run') run(Number(args[0]), Number(args[1]), Number(args[2]));
  else if (command === 'quit') process.exit(0);
});
