// Photos, files and voice notes in a conversation compared with their
// references (pictures.mjs): from the program's own back end filled from
// seeds/media.json, the chat with an arriving and a finished photo, a file
// box and voice notes, the photo viewer and the poll sheet; and, from the
// scripted stand-in (where the transfer engine's progress can be held
// still), files and a photo halfway through arriving and sending. 1120x760
// (the chat with the photo also 760x700), light and dark, the page's clock
// held still.
import { launch, startHost, snapshot, serveUi, openPage } from './harness.mjs';
import { pictureBook, pictureHost, still } from './pictures.mjs';
import { NOW, ME, PEOPLE, msg, view, chatRows, chatsFor } from './chats-data.mjs';

const PROGRAM = process.env.UI_TEST_HOST;
if (!PROGRAM) throw new Error('UI_TEST_HOST is not set');
const book = pictureBook();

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
  ['media-chat-end', 1120, mira],
  ['media-chat-files', 1120, centre('miravoice01')],
  ['media-chat-photo', 1120, centre('miraphoto01')],
  ['media-chat-photo-narrow', 760, centre('miraphoto01'), { height: 700 }],
  ['media-viewer', 1120, async (page) => {
    await mira(page);
    await page.click('.photo[data-fid="miraphoto01"]');
    await page.waitForFunction(() => {
      const i = document.querySelector('#viewer .viewer-img');
      return i && i.complete && i.naturalWidth > 0;
    });
  }],
  ['media-poll-sheet', 1120, async (page) => {
    await mira(page);
    await page.click('[data-act="attach-menu"]');
    await page.click('.pop-menu [data-act="media-poll"]');
    await page.fill('#poll-q', 'Which way down?');
    await page.fill('.poll-o[data-i="0"]', 'The ridge again');
    await page.fill('.poll-o[data-i="1"]', 'Through the forest');
    await page.click('[data-act="poll-add"]');
  }],
];

const BEA = PEOPLE.bea.id;
const MB = 1024 * 1024;
function meta(fid, over) {
  return JSON.stringify({ fid, name: 'x', mime: 'application/octet-stream', size: 10, sha: '0'.repeat(64), n: 1, ...over });
}
// Bea sends a 3 MB file (84 % here) and a photo (40 %), a second file waits
// for its first piece, and Ada's own file goes out (30 % sent).
const transfer = [
  msg('t1', BEA, NOW - 6 * 60000, { body: 'Here are the trail maps' }),
  msg('t2', BEA, NOW - 5 * 60000, { kind: 'file', body: meta('trailmaps01', { name: 'trail-maps.pdf', mime: 'application/pdf', size: 3 * MB }) }),
  msg('t3', BEA, NOW - 4 * 60000, { kind: 'image', body: meta('summitpic01', { name: 'summit.jpg', mime: 'image/jpeg', size: 2 * MB, w: 1600, h: 1200 }) }),
  msg('t4', BEA, NOW - 3 * 60000, { kind: 'file', body: meta('gpxtrack001', { name: 'ridge-route.gpx', mime: 'application/gpx+xml', size: 420 * 1024 }) }),
  msg('t5', ME, NOW - 2 * 60000, { kind: 'file',
    body: meta('packlist001', { name: 'packing-list.txt', mime: 'text/plain', size: 12 * 1024 }) }),
];
const progress = { trailmaps01: 0.84, summitpic01: 0.4, packlist001: 0.3 };

async function transferShots(browser) {
  const { server, base } = await serveUi();
  try {
    for (const scheme of ['light', 'dark']) {
      const snap = snapshot({ chats: chatRows() });
      snap.ext.media = { progress, done: ['packlist001'], gone: [] };
      const page = await openPage(browser, base, snap, { clock: NOW, ...still(scheme) });
      await page.clock.setFixedTime(NOW);
      await chatsFor(page, { [BEA]: view(BEA, transfer, { peer: { ...PEOPLE.bea }, reachable: true }) });
      await page.evaluate(() => { window.__host.answers.ext = () => null; });
      await page.evaluate((id) => openChat(id), BEA);
      await page.waitForSelector('.file-box .media-ring[data-turn]');
      await page.mouse.move(0, 0);
      await book.check(page, `media-transfer-${scheme}`);
      await page.context().close();
    }
  } finally {
    server.close();
  }
}

const browser = await launch();
try {
  await pictureHost(browser, startHost, PROGRAM, 'media', screens, book);
  await transferShots(browser);
} finally {
  await browser.close();
}
book.finish('media-shots.mjs');
