// One connection on node's ws package to the given URL (a resume request in
// its query): prints "open", each text as a JSON string on its own line up to
// and with the first seq text, then "done" and ends.
//   node resume_probe_node.mjs 'ws://127.0.0.1:PORT/?resume=EPOCH.SEQ'
import WebSocket from 'ws';

const ws = new WebSocket(process.argv[2]);
const print = (line) => process.stdout.write(line + '\n');
ws.on('open', () => print('open'));
ws.on('message', (data, isBinary) => {
  const text = data.toString();
  print(isBinary ? 'binary' : JSON.stringify(text));
  if (!isBinary && JSON.parse(text).type === 'seq') {
    print('done');
    ws.terminate();
    process.exit(0);
  }
});
ws.on('close', (code) => { print(`close ${code}`); process.exit(1); });
ws.on('error', (err) => { print(`error ${err.message}`); process.exit(1); });
