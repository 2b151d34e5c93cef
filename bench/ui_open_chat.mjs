// How long opening the 400-message chat takes the page, from the call of
// openChat to the first frame painted after it, in headless Chromium against
// the scripted stand-in (answers come at once, so this is the page's own
// cost). Prints the median and spread of 25 openings; aim under 50 ms.
// Run: node bench/ui_open_chat.mjs (needs ui/tests/node_modules: npm ci there).
import { serveUi, launch, snapshot, openPage } from '../ui/tests/harness.mjs';
import { PEOPLE, GROUP, chatRows, chatsFor } from '../ui/tests/chats-data.mjs';

const RUNS = 25;
const { server, base } = await serveUi();
const browser = await launch();
try {
  const page = await openPage(browser, base, snapshot({ chats: chatRows() }));
  await chatsFor(page);
  await page.evaluate(() => document.fonts.ready);
  const times = await page.evaluate(async ({ long, other, runs }) => {
    const painted = () => new Promise((r) => requestAnimationFrame(() => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => r();
      ch.port2.postMessage(0);
    }));
    const out = [];
    for (let i = 0; i < runs + 3; i++) {
      await openChat(other);
      await painted();
      const t0 = performance.now();
      await openChat(long);
      await painted();
      if (i >= 3) out.push(performance.now() - t0);
    }
    return out;
  }, { long: PEOPLE.bea.id, other: GROUP, runs: RUNS });
  times.sort((a, b) => a - b);
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))].toFixed(1);
  console.log(`openChat, 400 messages, to painted: median ${at(0.5)} ms (min ${at(0)}, p90 ${at(0.9)}, max ${at(1)}) over ${RUNS} runs`);
} finally {
  await browser.close();
  server.close();
}
