// A client on node's ws package that opts in to resuming and is cut off once:
// CUT_MS after it opens it destroys its socket (no close frame, as a dropped
// network does), waits PAUSE_MS and connects again, asking to resume after the
// last broadcast it has whole (the last seq text it read). Prints "open" for
// each connection, each text as a JSON string on its own line, "cut" when it
// cuts off, and "close CODE" when the bridge closes the second connection.
//   node resume_cut_node.mjs ws://127.0.0.1:PORT/ CUT_MS PAUSE_MS
import WebSocket from 'ws';

const [base, cutMs, pauseMs] = process.argv.slice(2);
const print = (line) => process.stdout.write(line + '\n');
let epoch = null;
let lastSeq = null;

function connect(query, cutAfterMs) {
  const ws = new WebSocket(base + query);
  let cut = false;
  ws.on('open', () => {
    print('open');
    if (cutAfterMs === null) return;
    setTimeout(() => {
      cut = true;
      print('cut');
      ws.terminate();
      setTimeout(() => connect(`?resume=${epoch}.${lastSeq}`, null), Number(pauseMs));
    }, cutAfterMs);
  });
  ws.on('message', (data, isBinary) => {
    // What the library still hands out of the destroyed socket's buffer was
    // never read by this client.
    if (cut) return;
    const text = data.toString();
    print(isBinary ? 'binary' : JSON.stringify(text));
    const message = JSON.parse(text);
    if (message.type === 'resume') epoch = message.epoch;
    if (message.type === 'seq') lastSeq = message.seq;
  });
  // Exits once the last line is out: a pipe the reader has not emptied holds
  // earlier lines that exiting at once would lose.
  ws.on('close', (code) => {
    if (!cut) process.stdout.write(`close ${code}\n`, () => process.exit(0));
  });
  ws.on('error', (err) => {
    if (!cut) process.stdout.write(`error ${err.message}\n`, () => process.exit(1));
  });
}

connect('?resume', Number(cutMs));
