// Records everything a bridge sends to a web page's WebSocket in headless
// Chromium (Debian's package, driven through playwright-core), the way the
// Tervanix web app receives it: prints "open", each text message as a JSON
// string on its own line, then "close CODE".
//   node record_chromium.mjs ws://127.0.0.1:PORT/
import { withChromiumPage } from './chromium.mjs';

const url = process.argv[2];
const print = (line) => process.stdout.write(line + '\n');
let exitCode = 1;
try {
  await withChromiumPage(async (page) => {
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
  });
  exitCode = 0;
} catch (err) {
  print(`error ${err.message}`);
}
process.exit(exitCode);
