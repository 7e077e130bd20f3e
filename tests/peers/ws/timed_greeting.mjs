// A client that is made ready first and connects only when told, so that a
// test can time the greeting alone: prints "ready" once node's ws (or a page in
// headless Chromium) can connect, waits for a line on standard input, then
// connects and prints "greeted MS" (milliseconds from the line to the first
// message) or "failed WHY". It stays connected until its input closes.
//   node timed_greeting.mjs node|chromium ws://127.0.0.1:PORT/
import { createInterface } from 'node:readline';
import WebSocket from 'ws';
import { withChromiumPage } from './chromium.mjs';

const [kind, url] = process.argv.slice(2);
const input = createInterface({ input: process.stdin });
const lines = input[Symbol.asyncIterator]();
const print = (line) => process.stdout.write(line + '\n');

async function goSignal() {
  print('ready');
  await lines.next();
  return performance.now();
}

async function untilInputCloses() {
  for await (const _ of lines) { /* wait */ }
}

if (kind === 'node') {
  const start = await goSignal();
  const ws = new WebSocket(url);
  ws.on('message', () => print(`greeted ${Math.round(performance.now() - start)}`));
  ws.on('error', (error) => print(`failed ${error.message}`));
  await untilInputCloses();
  ws.close();
} else {
  await withChromiumPage(async (page) => {
    await page.exposeFunction('report', print);
    await page.evaluate(() => { window.connectTo = (address) => {
      const start = performance.now();
      const ws = new WebSocket(address);
      ws.onmessage = () => window.report(`greeted ${Math.round(performance.now() - start)}`);
      ws.onclose = (event) => window.report(`closed ${event.code}`);
    }; });
    await goSignal();
    await page.evaluate((address) => window.connectTo(address), url);
    await untilInputCloses();
  });
}
process.exit(0);
