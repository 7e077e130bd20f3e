// Records everything a bridge sends to one client, using node's ws package:
// prints "open", then each text message as a JSON string on its own line, then
// "close CODE" when the bridge closes the connection.
//   node record_node.mjs ws://127.0.0.1:PORT/
import WebSocket from 'ws';

const ws = new WebSocket(process.argv[2]);
const print = (line) => process.stdout.write(line + '\n');
ws.on('open', () => print('open'));
ws.on('message', (data, isBinary) => print(isBinary ? 'binary' : JSON.stringify(data.toString())));
// Exits once the last line is out: a pipe the reader has not emptied holds
// earlier lines that exiting at once would lose.
const end = (line, code) => process.stdout.write(line + '\n', () => process.exit(code));
ws.on('close', (code) => end(`close ${code}`, 0));
ws.on('error', (err) => end(`error ${err.message}`, 1));
