// node's ws package as a client of the bridge's server: greeting, broadcast,
// protocol ping and the application's ping, a fragmented text, a large text,
// a burst of 12 MB it stops reading for 3 s (far past what the sockets hold),
// and a clean close. Exits 0 only if every step was seen and no error came.
import WebSocket from 'ws';

const url = process.argv[2];
const large = 'L'.repeat(300000);
const burstCount = 12000;
const burstText = (i) => `burst ${String(i).padStart(6, '0')} `.padEnd(1000, 'b');
let burstSeen = 0;
const ws = new WebSocket(url);
const done = [];
let step = 'greeting';

function fail(why) {
  console.log(`node peer: FAILED at ${step}: ${why}`);
  process.exit(1);
}

function next(name) {
  done.push(step);
  step = name;
}

const timer = setTimeout(() => fail('timed out'), 60000);
ws.on('error', (error) => fail(`error event: ${error.message}`));
ws.on('unexpected-response', (_, response) => fail(`HTTP ${response.statusCode}`));

ws.on('pong', (data) => {
  if (step !== 'pong') return fail('unasked pong');
  if (data.toString() !== 'tvx-ping') return fail(`pong carried ${data.toString()}`);
  next('app pong');
  ws.send('{"type":"ping"}');
});

ws.on('message', (data, isBinary) => {
  if (isBinary) return fail('binary message');
  const text = data.toString();
  switch (step) {
    case 'greeting':
      if (JSON.parse(text).type !== 'feeds') return fail(`greeting ${text}`);
      next('broadcast');
      ws.send('broadcast:{"type":"trade","symbol":"ESZ5"}');
      break;
    case 'broadcast':
      if (text !== '{"type":"trade","symbol":"ESZ5"}') return fail(`broadcast ${text}`);
      next('pong');
      ws.ping(Buffer.from('tvx-ping'));
      break;
    case 'app pong':
      if (text !== '{"type":"pong"}') return fail(`app pong ${text}`);
      next('fragments');
      ws.send('frag-one ', { fin: false });
      ws.send('frag-two ', { fin: false });
      ws.send('frag-three', { fin: true });
      break;
    case 'fragments':
      if (text !== 'echo:frag-one frag-two frag-three') return fail(`fragments ${text}`);
      next('large');
      ws.send(large);
      break;
    case 'large':
      if (text !== `echo:${large}`) return fail(`large echo of ${text.length} bytes`);
      next('burst');
      // Reads nothing while the burst goes out, like a client busy elsewhere.
      ws.pause();
      ws.send(`burst:${burstCount}`);
      setTimeout(() => ws.resume(), 3000);
      break;
    case 'burst':
      if (text !== burstText(burstSeen)) return fail(`burst text ${burstSeen}: ${text.slice(0, 20)}`);
      if (++burstSeen < burstCount) break;
      next('close');
      ws.close(1000, 'done');
      break;
    default:
      fail(`unexpected message ${text.slice(0, 80)}`);
  }
});

ws.on('close', (code) => {
  if (step !== 'close') return fail(`closed early with ${code}`);
  if (code !== 1000) return fail(`close code ${code}`);
  clearTimeout(timer);
  console.log(`node peer: ok (${[...done, 'close'].join(', ')})`);
  process.exit(0);
});
