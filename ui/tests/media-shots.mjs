// Pictures of photos, files and voice notes in a conversation for people to
// look at (not a test), from the program's own back end filled from
// seeds/media.json: the chat with an arriving and a finished photo, a file
// box and voice notes, the photo viewer and the poll sheet; 1120x760, light
// and dark, the page's clock fixed at the back end's start. Written to
// $SORVANE_UI_SHOTS (default build/release/ui-shots).
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { launch, startHost } from './harness.mjs';

const PROGRAM = process.env.UI_TEST_HOST;
if (!PROGRAM) throw new Error('UI_TEST_HOST is not set');
const out = path.resolve(process.env.SORVANE_UI_SHOTS || 'build/release/ui-shots');
await mkdir(out, { recursive: true });

const mira = async (page) => {
  await page.evaluate(() => openChat(S.chats.find((c) => c.name === 'Mira').id));
  await page.waitForSelector('.voice[data-voice="adavoice001"]');
  await page.waitForFunction(() => Array.from(document.querySelectorAll('.photo img')).every((i) => i.complete && i.naturalWidth > 0));
};
const centre = (fid) => async (page) => {
  await mira(page);
  await page.evaluate((f) => document.querySelector(`[data-fid="${f}"], [data-voice="${f}"]`).scrollIntoView({ block: 'center' }), fid);
};
const screens = [
  ['media-chat-end', mira],
  ['media-chat-files', centre('miravoice01')],
  ['media-chat-photo', centre('miraphoto01')],
  ['media-viewer', async (page) => {
    await mira(page);
    await page.click('.photo[data-fid="miraphoto01"]');
    await page.waitForFunction(() => {
      const i = document.querySelector('#viewer .viewer-img');
      return i && i.complete && i.naturalWidth > 0;
    });
  }],
  ['media-poll-sheet', async (page) => {
    await mira(page);
    await page.click('[data-act="attach-menu"]');
    await page.click('.pop-menu [data-act="media-poll"]');
    await page.fill('#poll-q', 'Which way down?');
    await page.fill('.poll-o[data-i="0"]', 'The ridge again');
    await page.fill('.poll-o[data-i="1"]', 'Through the forest');
    await page.click('[data-act="poll-add"]');
  }],
];

const browser = await launch();
const host = await startHost(PROGRAM, { seed: 'media' });
try {
  const now = await host.now();
  for (const [name, show] of screens) {
    for (const scheme of ['light', 'dark']) {
      const context = await browser.newContext({ colorScheme: scheme, viewport: { width: 1120, height: 760 } });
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
      await page.evaluate(() => T.invoke('open_chat', { id: null }));
      await context.close();
    }
  }
} finally {
  await host.stop();
  await browser.close();
}
