// Records everything a bridge sends to one client, using node's ws package:
// prints "open", then each text message as a JSON string on its own line, then
// "close CODE" when the bridge closes the connection.
//   node record_node.mjs ws://127.0.0.1:PORT/
import WebSocket from 'ws';

const ws = new WebSocket(process.argv[2]);
const print = (line) => process.stdout.write(line + '\n');
ws.on('open', () => print('open'));
ws.on('message', (data, isBinary) => print(isBinary ? 'binary' : JSON.stringify(data.toString())));
ws.on('close', (code) => { print(`close ${code}`); process.exit(0); });
ws.on('error', (err) => { print(`error ${err.message}`); process.exit(1); });
