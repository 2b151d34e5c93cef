// The chat screens compared with their references (pictures.mjs), from the
// program's own back end filled from seeds/everyday.json: 1120x760 (and the
// chat list at 980 px), light and dark, with the page's clock held at the
// back end's start.
import { launch, startHost } from './harness.mjs';
import { pictureBook, pictureHost } from './pictures.mjs';

const PROGRAM = process.env.UI_TEST_HOST;
if (!PROGRAM) throw new Error('UI_TEST_HOST is not set');
const book = pictureBook();

const chat = (name) => async (page) => {
  await page.evaluate((n) => openChat(S.chats.find((c) => c.name === n).id), name);
};
// Scrolls the message whose fields match `find` to the middle of the conversation, again
// until it stays put (pictures and late answers above it move it first). A
// conversation opened at its end lays out only its newest entries (the older
// ones are "far" until they come into view), and one drawn again while read
// further up lays out all: which of the two a picture showed depended on
// whether a refresh came in between, 2,600 px of history apart. Every entry
// is laid out first, as a refresh would, and the pictures are loaded.
const centre = (name, find) => async (page) => {
  await chat(name)(page);
  await page.evaluate(async () => {
    document.querySelectorAll('#msgs .far').forEach((el) => el.classList.remove('far'));
    await document.fonts.ready;
    await Promise.all(Array.from(document.images).map((i) => (i.complete ? i.decode() : new Promise((r) => { i.onload = r; i.onerror = r; }))
      .catch(() => {})));
  });
  let last = null;
  for (let i = 0; i < 40; i++) {
    const top = await page.evaluate((f) => {
      const m = chatView.messages.find((x) => Object.entries(f).every(([k, v]) => x[k] === v));
      const el = document.getElementById('m-' + m.id);
      el.scrollIntoView({ block: 'center' });
      return Math.round(el.getBoundingClientRect().top);
    }, find);
    if (top === last) return;
    last = top;
    await page.waitForTimeout(150);
  }
  throw new Error(`the message ${JSON.stringify(find)} does not stay in place`);
};
const screens = [
  ['chat-long-end', 1120, chat('Mira')],
  ['chat-long-poll', 1120, centre('Mira', { kind: 'poll' })],
  ['chat-long-reply', 1120, centre('Mira', { body: 'Found the old map shop you told me about!' })],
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
  ['chats-list', 1120, async (page) => { await page.evaluate(() => switchTab('chats')); }],
  ['chats-980', 980, chat('Mira')],
];

const browser = await launch();
try {
  await pictureHost(browser, startHost, PROGRAM, 'everyday', screens, book);
} finally {
  await browser.close();
}
book.finish('chats-shots.mjs');
