// How long opening the 400-message chat takes the page, from the call of
// openChat to the first frame painted after it, in headless Chromium. With
// UI_TEST_HOST set, against the program's own back end filled from
// ui/tests/seeds/everyday.json (Mira's chat); otherwise against the scripted
// stand-in, whose answers come at once (the page's own cost). Prints the
// median and spread of 25 openings; the aim is under 50 ms.
// Run: node bench/ui_open_chat.mjs (needs ui/tests/node_modules: npm ci there).
import { serveUi, launch, snapshot, openPage, startHost, openHostPage } from '../ui/tests/harness.mjs';
import { PEOPLE, GROUP, chatRows, chatsFor } from '../ui/tests/chats-data.mjs';

const RUNS = 25;
const browser = await launch();
let stop = () => {};
try {
  let page;
  let long;
  let other;
  if (process.env.UI_TEST_HOST) {
    const host = await startHost(process.env.UI_TEST_HOST, { seed: 'everyday' });
    stop = () => host.stop();
    page = await openHostPage(browser, host);
    [long, other] = await page.evaluate(() => ['Mira', 'Trail crew'].map((n) => S.chats.find((c) => c.name === n).id));
  } else {
    const { server, base } = await serveUi();
    stop = () => server.close();
    page = await openPage(browser, base, snapshot({ chats: chatRows() }));
    await chatsFor(page);
    [long, other] = [PEOPLE.bea.id, GROUP];
  }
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
  }, { long, other, runs: RUNS });
  times.sort((a, b) => a - b);
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))].toFixed(1);
  console.log(`openChat, 400 messages, to painted (${process.env.UI_TEST_HOST ? 'test host' : 'stand-in'}): ` +
    `median ${at(0.5)} ms (min ${at(0)}, p90 ${at(0.9)}, max ${at(1)}) over ${RUNS} runs`);
} finally {
  await browser.close();
  await stop();
}
