// Drives the viewer page (tools/viewer) in headless Chromium for the
// end-to-end tests: reads commands from standard input, one a line, and answers
// each with one line.
//   open URL         load the page                          -> ok
//   reload MS        load the page again, as a trader's reload, its script
//                    coming MS milliseconds late: the page is away that long -> ok
//   snapshot         what the page shows, as JSON
//   screenshot PATH  a picture of the whole page             -> ok
//   quit
import { createInterface } from 'node:readline';
import { withChromiumPage } from './chromium.mjs';

const print = (line) => process.stdout.write(line + '\n');

function readPage() {
  const rows = (selector) => [...document.querySelectorAll(selector)].map((row) => ({
    cells: [...row.cells].map((cell) => cell.textContent),
    className: row.className,
  }));
  const text = (id) => document.getElementById(id).textContent;
  const headers = (table) => [...document.querySelectorAll(table + ' thead th')];
  return {
    state: text('state'),
    stateClass: document.getElementById('state').className,
    address: text('address'),
    feedColumns: headers('#feeds').map((th) => th.textContent),
    tapeColumns: headers('#tape').map((th) => th.textContent),
    tapeTimeTitle: headers('#tape')[0].title,
    rate: text('rate'),
    total: text('total'),
    rtt: text('rtt'),
    feeds: rows('#feeds tbody tr'),
    tape: rows('#tape tbody tr'),
    images: document.querySelectorAll('img').length,
    scriptRan: window.tvxInjected === true || document.title === 'pwned',
  };
}

await withChromiumPage(async (page) => {
  page.setViewportSize({ width: 1100, height: 900 });
  for await (const line of createInterface({ input: process.stdin })) {
    const [command, ...rest] = line.trim().split(' ');
    const argument = rest.join(' ');
    try {
      if (command === 'open') {
        await page.goto(argument);
        print('ok');
      } else if (command === 'reload') {
        const late = async (route) => {
          await new Promise((resolve) => setTimeout(resolve, Number(argument)));
          await route.continue();
        };
        await page.route('**/viewer.js', late);
        await page.reload();
        await page.unroute('**/viewer.js', late);
        print('ok');
      } else if (command === 'snapshot') {
        print(JSON.stringify(await page.evaluate(readPage)));
      } else if (command === 'screenshot') {
        await page.screenshot({ path: argument, fullPage: true });
        print('ok');
      } else if (command === 'quit') {
        break;
      } else {
        print(`error unknown command ${command}`);
      }
    } catch (err) {
      print(`error ${err.message}`);
    }
  }
});
process.exit(0);
