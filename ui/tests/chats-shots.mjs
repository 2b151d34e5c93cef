// Pictures of the chat screens for people to look at (not a test), from the
// program's own back end filled from seeds/everyday.json: 1120x760 (and the
// chat list at 980 px), light and dark, with the page's clock fixed at the
// back end's start. Written to $SORVANE_UI_SHOTS (default build/release/ui-shots).
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { launch, startHost } from './harness.mjs';

const PROGRAM = process.env.UI_TEST_HOST;
if (!PROGRAM) throw new Error('UI_TEST_HOST is not set');
const out = path.resolve(process.env.SORVANE_UI_SHOTS || 'build/release/ui-shots');
await mkdir(out, { recursive: true });

const chat = (name) => async (page) => {
  await page.evaluate((n) => openChat(S.chats.find((c) => c.name === n).id), name);
};
const screens = [
  ['chat-long-end', 1120, chat('Mira')],
  ['chat-long-poll', 1120, async (page) => {
    await chat('Mira')(page);
    await page.evaluate(() => {
      const poll = chatView.messages.find((m) => m.kind === 'poll');
      document.getElementById('m-' + poll.id).scrollIntoView({ block: 'center' });
    });
  }],
  ['chat-long-reply', 1120, async (page) => {
    await chat('Mira')(page);
    await page.evaluate(() => {
      const m = chatView.messages.find((x) => x.body === 'Found the old map shop you told me about!');
      document.getElementById('m-' + m.id).scrollIntoView({ block: 'center' });
    });
  }],
  ['chat-group', 1120, chat('Trail crew')],
  ['chat-request', 1120, chat('Lou')],
  ['here', 1120, async (page) => { await page.evaluate(() => switchTab('here')); }],
  ['chat-search', 1120, async (page) => {
    await page.evaluate(() => switchTab('chats'));
    await page.type('#search', 'map');
    await page.waitForSelector('.list .hit');
  }],
  ['picker-emoji', 1120, async (page) => {
    await chat('Jon')(page);
    await page.click('[data-act="stickers"]');
  }],
  ['picker-stickers', 1120, async (page) => {
    await chat('Jon')(page);
    await page.click('[data-act="stickers"]');
    await page.click('[data-act="pick-tab"][data-v="stickers"]');
  }],
  ['chats-980', 980, chat('Mira')],
];

const browser = await launch();
const host = await startHost(PROGRAM, { seed: 'everyday' });
try {
  const now = await host.now();
  for (const [name, width, show] of screens) {
    for (const scheme of ['light', 'dark']) {
      const context = await browser.newContext({ colorScheme: scheme, viewport: { width, height: 760 } });
      const page = await context.newPage();
      page.setDefaultTimeout(15000);
      await page.clock.setFixedTime(now);
      await page.goto(host.base + 'index.html');
      await page.waitForFunction(() => !document.getElementById('app').classList.contains('loading'));
      await show(page);
      await page.mouse.move(0, 0);
      await page.evaluate(() => document.fonts.ready);
      await new Promise((r) => setTimeout(r, 300));
      const file = path.join(out, `${name}-${scheme}.png`);
      await page.screenshot({ path: file });
      console.log(`shots: ${file}`);
      await context.close();
    }
  }
} finally {
  await host.stop();
  await browser.close();
}
