// Records everything a bridge sends to a web page's WebSocket in headless
// Chromium (Debian's package, driven through playwright-core), the way the
// Tervanix web app receives it: prints "open", each text message as a JSON
// string on its own line, then "close CODE".
//   node record_chromium.mjs ws://127.0.0.1:PORT/
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const url = process.argv[2];
const print = (line) => process.stdout.write(line + '\n');
const profile = mkdtempSync(join(tmpdir(), 'tvx-chromium-'));
let context;
let exitCode = 1;
try {
  context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    chromiumSandbox: false,
    args: [
      '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync',
    ],
    timeout: 60000,
  });
  const page = context.pages()[0] ?? (await context.newPage());
  let closed;
  const finished = new Promise((resolve) => { closed = resolve; });
  await page.exposeFunction('report', (line) => {
    print(line);
    if (line.startsWith('close') || line.startsWith('error')) closed();
  });
  await page.evaluate((address) => {
    const ws = new WebSocket(address);
    ws.onopen = () => window.report('open');
    ws.onmessage = (event) => window.report(
      typeof event.data === 'string' ? JSON.stringify(event.data) : 'binary');
    ws.onerror = () => window.report('error event');
    ws.onclose = (event) => window.report(`close ${event.code}`);
  }, url);
  await finished;
  exitCode = 0;
} catch (err) {
  print(`error ${err.message}`);
} finally {
  await context?.close();
  rmSync(profile, { recursive: true, force: true });
}
process.exit(exitCode);
