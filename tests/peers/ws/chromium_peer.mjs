// Headless Chromium (Debian's package, driven through playwright-core) as a
// client of the bridge's server: greeting, broadcast, the application's ping,
// a large text, a burst of 12 MB that arrives while the page is busy for 3 s,
// and a clean close. A page cannot send protocol pings or choose
// how a message is framed, but Chromium sends a text this large as several
// frames (131000 bytes each in the version here), so the large text is also a
// fragmented one.
import { withChromiumPage } from './chromium.mjs';

const url = process.argv[2];
let exitCode = 1;
try {
  const result = await withChromiumPage((page) => page.evaluate((address) => new Promise((resolve) => {
    const large = 'L'.repeat(300000);
    const burstCount = 12000;
    const burstText = (i) => `burst ${String(i).padStart(6, '0')} `.padEnd(1000, 'b');
    let burstSeen = 0;
    const done = [];
    let step = 'greeting';
    const ws = new WebSocket(address);
    const finish = (ok, why) => resolve({ ok, why, done, step });
    setTimeout(() => finish(false, 'timed out'), 60000);
    ws.onerror = () => finish(false, 'error event');
    ws.onclose = (event) => {
      if (step !== 'close') return finish(false, `closed early with ${event.code}`);
      finish(event.code === 1000 && event.wasClean, `close ${event.code} clean ${event.wasClean}`);
    };
    const next = (name) => { done.push(step); step = name; };
    ws.onmessage = (event) => {
      const text = event.data;
      if (typeof text !== 'string') return finish(false, 'binary message');
      switch (step) {
        case 'greeting':
          if (JSON.parse(text).type !== 'feeds') return finish(false, `greeting ${text}`);
          next('broadcast');
          ws.send('broadcast:{"type":"trade","symbol":"ESZ5"}');
          break;
        case 'broadcast':
          if (text !== '{"type":"trade","symbol":"ESZ5"}') return finish(false, `broadcast ${text}`);
          next('app pong');
          ws.send('{"type":"ping"}');
          break;
        case 'app pong':
          if (text !== '{"type":"pong"}') return finish(false, `app pong ${text}`);
          next('large');
          ws.send(large);
          break;
        case 'large': {
          if (text !== `echo:${large}`) return finish(false, `large echo of ${text.length}`);
          next('burst');
          ws.send(`burst:${burstCount}`);
          // A tab busy drawing: the page takes no message for 3 s.
          const busyUntil = Date.now() + 3000;
          while (Date.now() < busyUntil) { /* busy */ }
          break;
        }
        case 'burst':
          if (text !== burstText(burstSeen)) return finish(false, `burst text ${burstSeen}`);
          if (++burstSeen < burstCount) break;
          next('close');
          ws.close(1000, 'done');
          break;
        default:
          finish(false, `unexpected message ${text.slice(0, 80)}`);
      }
    };
  }), url));
  if (result.ok) {
    console.log(`chromium peer: ok (${[...result.done, 'close'].join(', ')})`);
    exitCode = 0;
  } else {
    console.log(`chromium peer: FAILED at ${result.step}: ${result.why}`);
  }
} catch (error) {
  console.log(`chromium peer: FAILED: ${error.message}`);
}
process.exit(exitCode);
