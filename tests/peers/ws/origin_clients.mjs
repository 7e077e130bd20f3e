// node's ws package as a program on this computer: opens the given server
// once for each Origin header given ("-" for none) and prints one JSON line per
// connection: {"origin", "result"} with result "greeted" (the first message
// arrived) or "HTTP N" (the handshake was answered with status N).
//   node origin_clients.mjs ws://localhost:PORT/ ORIGIN|-...
import WebSocket from 'ws';

const [url, ...origins] = process.argv.slice(2);

function attempt(origin) {
  return new Promise((resolve) => {
    const ws = new WebSocket(url, origin === '-' ? {} : { origin });
    const timer = setTimeout(() => { ws.terminate(); resolve('timed out'); }, 30000);
    const finish = (result) => { clearTimeout(timer); resolve(result); };
    ws.on('message', () => { ws.close(1000); finish('greeted'); });
    ws.on('unexpected-response', (request, response) => {
      request.destroy();
      finish(`HTTP ${response.statusCode}`);
    });
    ws.on('error', (error) => finish(`error ${error.message}`));
  });
}

for (const origin of origins)
  console.log(JSON.stringify({ origin, result: await attempt(origin) }));
