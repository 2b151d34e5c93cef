// The Board segment against the scripted stand-in: times, hints, open cards,
// votes and replies, own and others' posts, the editor, photos fetched once,
// shrinking a picked photo, and peer texts that stay text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveUi, launch, snapshot, openPage } from './harness.mjs';

let server;
let base;
let browser;

before(async () => {
  ({ server, base } = await serveUi());
  browser = await launch();
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
});

const NOW = Date.UTC(2026, 5, 12, 15, 30);
const MIN = 60000;

function post(over = {}) {
  return {
    id: 'p1', author: 'b0b0b0b0b0b0b0b0', name: 'Ann', emoji: '🐼', color: 2, kind: 'note', title: '', text: 'hello',
    price: '', when: '', where: '', options: [], image: false, ts: NOW - 5 * MIN, exp: NOW + 355 * MIN, mine: false,
    counts: {}, my_choice: null, ...over,
  };
}

function withPosts(posts) {
  const s = snapshot();
  s.ext.boardnet.posts = posts;
  return s;
}

// `setup` runs in the page before the board is first drawn.
async function boardPage(posts, setup = () => { window.__host.answers.ext = () => null; }) {
  const page = await openPage(browser, base, withPosts(posts), { clock: NOW });
  await page.evaluate(setup);
  await page.evaluate(() => { ui.tab = 'here'; ui.here = 'board'; render(); });
  return page;
}

async function done(page) {
  assert.deepEqual(page.errors, []);
  await page.context().close();
}

function extCalls(page, action) {
  return page.evaluate((a) => window.__host.calls.filter((c) => c.cmd === 'ext' && c.args.action === a)
    .map((c) => c.args), action);
}

test('times, photo types and hints come out as people read them', async () => {
  const page = await boardPage([]);
  const r = await page.evaluate((now) => {
    const M = 60000;
    return {
      fades: [59, 60, 61, 359].map((m) => fadesIn(now + m * M + 500, now)).concat(fadesIn(now - 5 * M, now)),
      rel: [59 / 60, 5, 60, 24 * 60].map((m) => relTime(now - m * M, now)),
      types: ['/9j/4AAQ', 'iVBORw0K', 'UklGRg'].map(imageType),
      hints: [
        boardHint({ kind: 'vote', options: ['a', 'b'], counts: { 0: 1 } }),
        boardHint({ kind: 'invite', counts: { 0: 2, 1: 1 } }),
        boardHint({ kind: 'note', text: 'x'.repeat(91) }),
        boardHint({ kind: 'note', text: 'x'.repeat(90) }),
        boardHint({ kind: 'offer', text: '' }),
      ],
      urls: [imageDataUrl('iVBORw0K'), imageDataUrl('abc"><img src=x>'), imageDataUrl(null)],
    };
  }, NOW);
  assert.deepEqual(r.fades, ['59m', '1h', '2h', '6h', '1m']);
  assert.deepEqual(r.rel, ['now', '5m', '1h', '1d']);
  assert.deepEqual(r.types, ['image/jpeg', 'image/png', 'image/webp']);
  assert.deepEqual(r.hints, ['2 options · 1 vote · click to vote', '2 going · 1 maybe · click to reply',
    'Click to read more', '', 'Click for details']);
  assert.deepEqual(r.urls, ['data:image/png;base64,iVBORw0K', null, null]);
  await done(page);
});

test('empty board, then cards with their age and the floating Post button', async () => {
  const page = await boardPage([]);
  assert.match(await page.textContent('.board-empty'), /The board is empty/);
  assert.equal(await page.locator('.board-fab').count(), 1);
  await page.evaluate((p) => { window.__host.snap.ext.boardnet.posts = p; window.__host.emit(); },
    [post({ id: 'a', ts: NOW - 30000 }), post({ id: 'b' })]);
  await page.waitForSelector('.post');
  const ages = await page.$$eval('.post .age', (els) => els.map((e) => e.textContent));
  assert.deepEqual(ages, ['· now', '· 5m ago']);
  assert.equal(await page.locator('.board-empty').count(), 0);
  await done(page);
});

test('an open vote shows shares, a click answers and the card stays open', async () => {
  const page = await boardPage([post({ kind: 'vote', title: 'Lunch?', options: ['Pizza', 'Soup'], counts: { 0: 1, 1: 2 }, my_choice: 1 })]);
  await page.click('.post');
  const bars = await page.$$eval('.option .bar', (els) => els.map((e) => e.style.width));
  assert.deepEqual(bars, ['33.3%', '66.7%']);
  assert.equal(await page.textContent('.total'), '3 votes');
  assert.equal(await page.locator('.option.mine .tick').count(), 1);
  assert.equal(await page.locator('.post .message').count(), 0, 'no message button on a vote');
  await page.click('.option[data-c="0"]');
  assert.deepEqual(await extCalls(page, 'respond'), [{ module: 'boardnet', action: 'respond', args: { id: 'p1', choice: 0 } }]);
  assert.equal(await page.locator('.post.open').count(), 1);
  await done(page);
});

test('an invite replies Going or Maybe with its counts', async () => {
  const page = await boardPage([post({ kind: 'invite', when: 'Tonight', where: 'Hall B', counts: { 0: 2 }, my_choice: 0 })]);
  await page.click('.post');
  assert.deepEqual(await page.$$eval('.rsvp button', (els) => els.map((e) => e.textContent)), ['Going · 2', 'Maybe · 0']);
  assert.equal(await page.locator('.rsvp button.mine').textContent(), 'Going · 2');
  assert.deepEqual(await page.$$eval('.post .chip', (els) => els.map((e) => e.textContent)), ['Tonight', 'Hall B']);
  await page.click('.rsvp button[data-c="1"]');
  assert.deepEqual((await extCalls(page, 'respond')).map((a) => a.args.choice), [1]);
  await done(page);
});

test('own posts delete for everyone; others are messaged or hidden', async () => {
  const page = await boardPage([
    post({ id: 'mine', mine: true, name: 'Ada' }),
    post({ id: 'offer', kind: 'offer', name: '', price: '$5' }),
    post({ id: 'ann', name: 'Ann' }),
  ]);
  await page.evaluate(() => {
    window.__host.answers.ext = (a) => (a.action === 'message' ? 'b0b0b0b0b0b0b0b0' : null);
    window.__host.answers.open_chat = () => null;
  });
  await page.click('.post[data-id="mine"]');
  assert.equal(await page.locator('.post.open .message').count(), 0);
  assert.equal(await page.textContent('.post[data-id="mine"] .post-who'), 'You');
  await page.click('.post[data-id="mine"] [data-act="board-more"]');
  assert.equal(await page.textContent('.pop-menu'), 'Delete for everyone');
  await page.click('.pop-menu button');
  assert.deepEqual((await extCalls(page, 'delete')).map((a) => a.args.id), ['mine']);
  assert.equal(await page.textContent('#toast'), 'Deleted for everyone');

  await page.click('.post[data-id="offer"]');
  assert.equal(await page.textContent('.post.open .message'), 'Message seller');
  await page.click('.post.open .message');
  assert.deepEqual((await extCalls(page, 'message')).map((a) => a.args.id), ['offer']);
  await page.waitForFunction(() => ui.tab === 'chats' && ui.chat === 'b0b0b0b0b0b0b0b0');

  await page.evaluate(() => { ui.tab = 'here'; ui.here = 'board'; render(); });
  await page.click('.post[data-id="ann"] [data-act="board-more"]');
  await page.click('.pop-menu [data-act="board-hide"]');
  assert.match(await page.textContent('#sheet'), /Block Ann from their profile/);
  await page.click('#sheet [data-act="board-hide-now"]');
  assert.deepEqual((await extCalls(page, 'delete')).map((a) => a.args.id), ['mine', 'ann']);
  assert.equal(await page.locator('#sheet').isHidden(), true);
  await done(page);
});

test('a refused message call shows its text', async () => {
  const page = await boardPage([post()]);
  await page.evaluate(() => { window.__host.answers.ext = () => Promise.reject('Can\'t message this author'); });
  await page.click('.post');
  assert.equal(await page.textContent('.post.open .message'), 'Message Ann');
  await page.click('.post.open .message');
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Can\'t message this author');
  await done(page);
});

test('one photo call per post over refreshes, and the scroll stays', async () => {
  const many = Array.from({ length: 12 }, (_, i) => post({ id: 'q' + i, image: i === 0, text: 'line\n'.repeat(4) }));
  const page = await boardPage(many, () => {
    window.__host.answers.ext = (a) => (a.action === 'image' ? 'iVBORw0KGgo=' : null);
  });
  await page.waitForSelector('.post[data-id="q0"] .thumb');
  assert.equal(await page.getAttribute('.thumb', 'src'), 'data:image/png;base64,iVBORw0KGgo=');
  await page.evaluate(() => { document.querySelector('.board-list').scrollTop = 300; });
  for (let i = 0; i < 3; i++) {
    await page.evaluate(() => window.__host.emit());
    await page.waitForTimeout(50);
  }
  assert.equal((await extCalls(page, 'image')).length, 1);
  assert.equal(await page.evaluate(() => document.querySelector('.board-list').scrollTop), 300);
  await done(page);
});

test('the editor counts, previews, publishes and keeps a refused draft', async () => {
  const page = await boardPage([]);
  await page.evaluate(() => {
    window.__host.answers.ext = (a) => (a.args.title === 'no' ? Promise.reject('Wait a few minutes between posts') : null);
  });
  await page.click('.board-fab');
  await page.fill('[data-f="text"]', '🙂');
  assert.equal(await page.textContent('.bd-count'), '2/500');
  await page.fill('[data-f="title"]', 'no');
  assert.equal(await page.textContent('.bd-preview .post-title'), 'no');
  // A photo picked under another kind never goes with a vote.
  await page.evaluate(() => { ui.bdraft.image = 'iVBORw0KGgo='; });
  await page.click('[data-act="board-kind"][data-k="vote"]');
  await page.click('[data-act="board-opt-add"]');
  await page.click('[data-act="board-opt-add"]');
  assert.equal(await page.locator('[data-act="board-opt-add"]').count(), 0, 'four options at most');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.f), 'opt3');
  await page.fill('[data-f="opt0"]', 'Yes');
  await page.click('[data-act="board-publish"]');
  await page.waitForSelector('.bd-error');
  assert.equal(await page.textContent('.bd-error'), 'Wait a few minutes between posts');
  assert.equal(await page.inputValue('[data-f="title"]'), 'no');
  assert.equal(await page.inputValue('[data-f="opt0"]'), 'Yes');
  const sent = (await extCalls(page, 'publish'))[0].args;
  assert.equal(sent.image, null);
  assert.deepEqual(sent.options, ['Yes', '', '', '']);
  assert.equal(sent.kind, 'vote');

  await page.fill('[data-f="title"]', 'Lunch?');
  await page.click('[data-act="board-publish"]');
  await page.waitForFunction(() => document.getElementById('sheet').hidden);
  assert.equal(await page.textContent('#toast'), 'Posted to the board');
  await done(page);
});

test('shrinking tries every size and quality in order, then gives up', async () => {
  const page = await boardPage([]);
  const r = await page.evaluate(async () => {
    const c = document.createElement('canvas');
    c.width = 900; c.height = 600;
    c.getContext('2d').fillRect(0, 0, 10, 10);
    const blob = await new Promise((res) => c.toBlob(res, 'image/png'));
    const real = boardEncode;
    const tries = [];
    // 6,001 bytes every time: nothing fits.
    boardEncode = (canvas, type, q) => {
      tries.push([canvas.width, canvas.height, type, q]);
      return 'data:' + type + ';base64,' + 'A'.repeat(8002) + '=';
    };
    const none = await shrinkForBoard(blob);
    const big = tries.slice();
    // An encoder without WebP: JPEG at the same quality.
    tries.length = 0;
    boardWebp = null;
    boardEncode = (canvas, type, q) => {
      tries.push([canvas.width, canvas.height, type, q]);
      return type === 'image/webp' ? 'data:image/png;base64,AAAA' : 'data:image/jpeg;base64,/9j/AAAA';
    };
    const jpeg = await shrinkForBoard(blob);
    const jtries = tries.slice();
    boardEncode = real;
    boardWebp = null;
    const small = await shrinkForBoard(blob);
    const text = await shrinkForBoard(new Blob(['not a picture'], { type: 'text/plain' }));
    return { none, big, jpeg, jtries, small: small && small.length > 0, text };
  });
  assert.equal(r.none, null);
  const want = [];
  for (const [w, h] of [[320, 213], [240, 160], [180, 120]]) {
    for (const q of [0.5, 0.38, 0.28, 0.2]) want.push([w, h, 'image/webp', q]);
  }
  // The first encode also asks whether WebP comes out at all.
  assert.deepEqual(r.big.slice(1), want);
  assert.equal(r.jpeg, '/9j/AAAA');
  assert.deepEqual(r.jtries, [[320, 213, 'image/webp', 0.5], [320, 213, 'image/jpeg', 0.5]]);
  assert.equal(r.small, true);
  assert.equal(r.text, null);
  await done(page);
});

test('a photo that cannot be shrunk leaves the draft without one and says so', async () => {
  const page = await boardPage([]);
  await page.click('.board-fab');
  await page.fill('[data-f="title"]', 'Lost keys');
  const chooser = page.waitForEvent('filechooser');
  await page.click('[data-act="board-photo"]');
  await (await chooser).setFiles({ name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('plain words') });
  await page.waitForSelector('.bd-error');
  assert.equal(await page.textContent('.bd-error'), 'That photo couldn\'t be shrunk small enough.');
  assert.equal(await page.evaluate(() => ui.bdraft.image), null);
  assert.equal(await page.inputValue('[data-f="title"]'), 'Lost keys');
  await done(page);
});

test('peer texts on the board stay text', async () => {
  const bad = '<img src=x onerror="window.__pwned=1">"';
  const page = await boardPage([post({ kind: 'offer', name: bad, emoji: bad, title: bad, text: bad, price: bad }),
    post({ id: 'p2', kind: 'invite', name: bad, when: bad, where: bad }),
    post({ id: 'p3', kind: 'vote', options: [bad, 'b'] })]);
  for (const id of ['p1', 'p2', 'p3']) await page.click(`.post[data-id="${id}"]`);
  await page.click('.post[data-id="p2"] [data-act="board-more"]');
  await page.click('.pop-menu [data-act="board-hide"]');
  await page.waitForTimeout(100);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.locator('#main img[src="x"], #sheet img[src="x"]').count(), 0);
  assert.equal(await page.textContent('.post[data-id="p1"] .post-title'), bad);
  assert.match(await page.textContent('#sheet'), /Block <img src=x/);
  await done(page);
});
