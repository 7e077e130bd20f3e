// Opens a WebSocket to the given server from web pages of several origins in
// headless Chromium, and prints one JSON line per origin: {"origin", "result"}
// with result "greeted" (the first message arrived) or "refused" (the
// connection failed without opening). The pages are served by the test itself
// (routed inside the browser), so any origin can be had without a server.
// Chromium's own check on public pages reaching local addresses (which asks
// the user) is turned off: this tests the server's check, not the browser's.
//   node origin_pages.mjs ws://localhost:PORT/ ORIGIN...
import { withChromiumPage } from './chromium.mjs';

const [url, ...origins] = process.argv.slice(2);
let exitCode = 1;
try {
  await withChromiumPage(async (page) => {
    await page.route((address) => origins.includes(address.origin),
      (route) => route.fulfill({ status: 200, contentType: 'text/html', body: '<html></html>' }));
    for (const origin of origins) {
      await page.goto(`${origin}/`);
      const result = await page.evaluate((address) => new Promise((resolve) => {
        const ws = new WebSocket(address);
        let opened = false;
        const timer = setTimeout(() => resolve('timed out'), 30000);
        ws.onopen = () => { opened = true; };
        ws.onmessage = () => { clearTimeout(timer); ws.close(1000); resolve('greeted'); };
        ws.onclose = () => { clearTimeout(timer); resolve(opened ? 'closed after open' : 'refused'); };
      }), url);
      console.log(JSON.stringify({ origin: page.url().replace(/\/$/, ''), result }));
    }
  }, ['--disable-features=LocalNetworkAccessChecks']);
  exitCode = 0;
} catch (error) {
  console.log(`origin pages: FAILED: ${error.message}`);
}
process.exit(exitCode);
