// One connection on node's ws package to the given URL (a resume request in
// its query): prints "open", each text as a JSON string on its own line up to
// and with the first seq text, then "done" and ends.
//   node resume_probe_node.mjs 'ws://127.0.0.1:PORT/?resume=EPOCH.SEQ'
import WebSocket from 'ws';

const ws = new WebSocket(process.argv[2]);
const print = (line) => process.stdout.write(line + '\n');
let ended = false;
// Exits once the last line is out: a pipe the reader has not emptied holds
// earlier lines that exiting at once would lose.
function end(line, code) {
  ended = true;
  ws.terminate();
  process.stdout.write(line + '\n', () => process.exit(code));
}
ws.on('open', () => print('open'));
ws.on('message', (data, isBinary) => {
  if (ended) return;
  const text = data.toString();
  print(isBinary ? 'binary' : JSON.stringify(text));
  if (!isBinary && JSON.parse(text).type === 'seq') end('done', 0);
});
ws.on('close', (code) => { if (!ended) end(`close ${code}`, 1); });
ws.on('error', (err) => { if (!ended) end(`error ${err.message}`, 1); });
