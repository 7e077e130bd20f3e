// Headless Chromium from Debian's package, driven through playwright-core, the
// way the peer tests start it: a fresh profile, no sandbox (we run as root) and
// none of the background traffic this closed network would refuse.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

// Runs `body(page)` in a new headless Chromium and closes it afterwards.
// `extraArgs` go to Chromium's command line after the usual ones.
export async function withChromiumPage(body, extraArgs = []) {
  const profile = mkdtempSync(join(tmpdir(), 'tvx-chromium-'));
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
    return await body(page);
  } finally {
    if (context) await context.close();
    rmSync(profile, { recursive: true, force: true });
  }
}
