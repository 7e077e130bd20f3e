// Headless Chromium from Debian's package, driven through playwright-core, the
// way the peer tests start it: a fresh profile, no sandbox (we run as root) and
// none of the background traffic this closed network would refuse.
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

// Serves an empty page on 127.0.0.1 until `close()`: where a page starts, as the
// trader's own tools are served (the server refuses a blank page's "null"
// origin, and Chromium lets only a page that came from this computer reach it
// without asking).
async function serveStartPage() {
  const server = createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html' });
    response.end('<html></html>');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { address: `http://127.0.0.1:${server.address().port}/`, close: () => server.close() };
}

// Runs `body(page)` in a new headless Chromium, on an empty page served from
// 127.0.0.1, and closes both afterwards. `extraArgs` go to Chromium's command
// line after the usual ones.
export async function withChromiumPage(body, extraArgs = []) {
  const profile = mkdtempSync(join(tmpdir(), 'tvx-chromium-'));
  const startPage = await serveStartPage();
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: '/usr/bin/chromium',
      headless: true,
      chromiumSandbox: false,
      args: [
        '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', ...extraArgs,
      ],
      timeout: 60000,
    });
    const page = context.pages()[0] ?? (await context.newPage());
    await page.goto(startPage.address);
    return await body(page);
  } finally {
    if (context) await context.close();
    startPage.close();
    rmSync(profile, { recursive: true, force: true });
  }
}
