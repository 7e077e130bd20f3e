// Opens a WebSocket to the given server from web pages of several origins in
// headless Chromium, and prints one JSON line per page: {"origin", "result"}
// with result "greeted" (the first message arrived) or "refused" (the
// connection failed without opening). A page named "sandboxed:ORIGIN" opens it
// from a sandboxed frame (an iframe with sandbox="allow-scripts") of a page of
// ORIGIN, as any web site can, so that Chromium sends "Origin: null". The
// pages are served by the test itself (routed inside the browser), so any
// origin can be had without a server or a certificate; the Origin header is
// Chromium's own. Chromium's own check on public pages reaching local
// addresses (which asks the user) is turned off: this tests the server's
// check, not the browser's; so is its moving of http pages to https.
//   node origin_pages.mjs ws://localhost:PORT/ [sandboxed:]ORIGIN...
import { withChromiumPage } from './chromium.mjs';

const [url, ...pages] = process.argv.slice(2);
const sandboxPrefix = 'sandboxed:';

// Runs in the page or the frame: resolves with what the connection came to.
const tryServer = `(address) => new Promise((resolve) => {
  const ws = new WebSocket(address);
  let opened = false;
  const timer = setTimeout(() => resolve('timed out'), 30000);
  ws.onopen = () => { opened = true; };
  ws.onmessage = () => { clearTimeout(timer); ws.close(1000); resolve('greeted'); };
  ws.onclose = () => { clearTimeout(timer); resolve(opened ? 'closed after open' : 'refused'); };
})`;

// The frame tells the page, which keeps the answer for the test to read.
const sandboxedPage = `<html><body><script>
  window.addEventListener('message', (event) => { window.frameResult = event.data; });
</script><iframe sandbox="allow-scripts" srcdoc="<script>
  (${tryServer.replace(/"/g, '&quot;')})(${JSON.stringify(url).replace(/"/g, '&quot;')})
    .then((result) => parent.postMessage(result, '*'));
</script>"></iframe></body></html>`;

let exitCode = 1;
try {
  await withChromiumPage(async (page) => {
    const origins = pages.map((name) => name.replace(sandboxPrefix, ''));
    await page.route((address) => origins.includes(address.origin), (route) => route.fulfill({
      status: 200,
      contentType: 'text/html',
      body: route.request().url().endsWith('/sandboxed') ? sandboxedPage : '<html></html>',
    }));
    for (const name of pages) {
      const sandboxed = name.startsWith(sandboxPrefix);
      const origin = name.replace(sandboxPrefix, '');
      await page.goto(sandboxed ? `${origin}/sandboxed` : `${origin}/`);
      const result = sandboxed
        ? await (await page.waitForFunction(() => window.frameResult, null, { timeout: 40000 }))
          .jsonValue()
        : await page.evaluate(`(${tryServer})(${JSON.stringify(url)})`);
      // The page must be where it was asked to be, not moved to https.
      const actual = await page.evaluate(() => window.origin);
      console.log(JSON.stringify({ origin: name, result: actual === origin ? result : `at ${actual}` }));
    }
  }, ['--disable-features=LocalNetworkAccessChecks,HttpsUpgrades']);
  exitCode = 0;
} catch (error) {
  console.log(`origin pages: FAILED: ${error.message}`);
}
process.exit(exitCode);
