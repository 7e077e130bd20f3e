// The sign-in of run.sh on a machine without a display: headless Chromium
// opens the identity provider's sign-in address, the local provider signs the
// demo trader in, and the browser follows the redirects to the module's
// loopback callback. Ends when the callback page has loaded (or after 60 s).
//   node headless_sign_in.mjs ADDRESS
// TVX_RUN_SPKI: the provider's public key hash; Chromium keeps its own trusted
// roots, so the run's test certificate is accepted by its key alone.
const { withChromiumPage } = await import(
  new URL('../../tests/peers/ws/chromium.mjs', import.meta.url).href);

const address = process.argv[2];
const callback = 'http://127.0.0.1:31880/';
const args = process.env.TVX_RUN_SPKI
  ? [`--ignore-certificate-errors-spki-list=${process.env.TVX_RUN_SPKI}`] : [];
try {
  await withChromiumPage(async (page) => {
    await page.goto(address, { timeout: 60000 });
    await page.waitForURL((url) => url.href.startsWith(callback), { timeout: 60000 });
    console.log(`headless sign-in: reached ${new URL(page.url()).origin}${new URL(page.url()).pathname}`);
  }, args);
  process.exit(0);
} catch (err) {
  console.log(`headless sign-in: ${err.message}`);
  process.exit(1);
}
