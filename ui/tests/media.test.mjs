// Photos, files, voice notes, drops, the viewer and the poll sheet in
// Chromium against the scripted stand-in, with dialogs and window events of
// the shell stood in for too.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveUi, launch, snapshot, openPage } from './harness.mjs';
import { NOW, ME, PEOPLE, msg, view, chatRows, chatsFor } from './chats-data.mjs';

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

const BEA = PEOPLE.bea.id;

// The shell's dialogs, window events and URL conversion, on top of the stand-in.
function mediaShell() {
  const h = window.__host;
  const plain = window.T;
  h.events = {};
  h.dialogs = [];
  h.dialogAnswer = { open: null, save: null };
  h.fire = (event, payload) => (h.events[event] || []).forEach((f) => f({ event, id: 0, payload }));
  window.T = Object.freeze({
    invoke: plain.invoke,
    listen(event, handler) {
      if (event === 'changed') return plain.listen(event, handler);
      (h.events[event] = h.events[event] || []).push(handler);
      return Promise.resolve(() => Promise.resolve());
    },
    convertFileSrc: (p, scheme = 'sormedia') => `${scheme}://localhost/${encodeURIComponent(p)}`,
    dialog: Object.freeze({
      open: (o) => { h.dialogs.push({ use: 'open', o }); return Promise.resolve(h.dialogAnswer.open); },
      save: (o) => { h.dialogs.push({ use: 'save', o }); return Promise.resolve(h.dialogAnswer.save); },
    }),
  });
}

function meta(fid, over = {}) {
  return JSON.stringify({ fid, name: 'x', mime: 'application/octet-stream', size: 10, sha: '0'.repeat(64), n: 1, ...over });
}

function media(id, kind, body, over = {}) {
  return msg(id, BEA, NOW - 1000, { kind, body, ...over });
}

async function mediaPage(messages, mediaSnap = { progress: {}, done: [], gone: [] }) {
  const snap = snapshot({ chats: chatRows() });
  snap.ext.media = mediaSnap;
  const page = await openPage(browser, base, snap, { init: mediaShell });
  await chatsFor(page, { [BEA]: view(BEA, messages, { peer: { ...PEOPLE.bea }, reachable: true }) });
  // Sends answer after a short wait, so overlapping sends would show.
  await page.evaluate(() => {
    const h = window.__host;
    h.sends = [];
    h.inflight = 0;
    h.most = 0;
    h.extAnswer = () => null;
    h.answers.ext = (a) => {
      h.sends.push(a);
      h.inflight++;
      h.most = Math.max(h.most, h.inflight);
      return new Promise((resolve, reject) => setTimeout(() => {
        h.inflight--;
        try { resolve(h.extAnswer(a)); } catch (e) { reject(e); }
      }, 15));
    };
  });
  await page.evaluate((id) => openChat(id), BEA);
  return page;
}

async function done(page) {
  assert.deepEqual(page.errors, []);
  await page.context().close();
}

test('bodies: unreadable meta, photo ratios, sizes and voice bars', async () => {
  const page = await mediaPage([
    media('m1', 'image', 'not json'),
    media('m2', 'voice', JSON.stringify({ name: 'no fid' })),
    media('m3', 'file', '[1,2]'),
    media('p1', 'image', meta('photo0001', { w: 4000, h: 1000 })),
    media('p2', 'image', meta('photo0002', { w: 0, h: 500 })),
    media('p3', 'image', meta('photo0003', { w: 100, h: 1000 })),
    media('f1', 'file', meta('file00001', { name: 'a.bin', size: 1048575 })),
    media('f2', 'file', meta('file00002', { name: 'b.bin', size: 1048576 })),
    media('f3', 'file', meta('file00003', { name: 'c.bin', size: 1023 })),
    media('v1', 'voice', meta('voice0001', { dur: 65000 })),
    media('v2', 'voice', meta('voice0002', { dur: 3000, wave: 'AAECAwQFBgcICQ==' })),
  ], { progress: {}, done: ['photo0001', 'file00001', 'file00002', 'file00003'], gone: [] });
  const bad = await page.$$eval('.file-box.bad', (els) => els.map((e) => e.innerText.replace(/\s+/g, ' ').trim()));
  assert.deepEqual(bad, ['Photo Could not read this message', 'Voice message Could not read this message',
    'File Could not read this message']);
  const ratios = await page.$$eval('.photo', (els) => els.map((e) => e.dataset.ratio));
  assert.deepEqual(ratios, ['2', '1', '0.5']);
  // The finished photo loads from the media scheme.
  assert.equal(await page.$eval('.photo img', (e) => e.getAttribute('src')), 'sormedia://localhost/photo0001');
  const sizes = await page.$$eval('.file-box:not(.bad) .file-status', (els) => els.map((e) => e.textContent));
  assert.deepEqual(sizes, ['1023 KB', '1.0 MB', '1023 B']);
  const bars = await page.$$eval('.voice .bars', (els) => els.map((e) => e.children.length));
  assert.deepEqual(bars, [40, 10]);
  assert.equal(await page.$eval('.voice .voice-time', (e) => e.textContent), '1:05');
  // Bar heights: at least 12 %; byte 9 of 255 is still 12 %, a flat 0.15 is 15 %.
  assert.equal(await page.$eval('.voice .bars > i', (e) => e.style.height), '15%');
  await done(page);
});

test('an own file whose connection cannot carry it says so, and counts again once it goes', async () => {
  const mine = (id, kind, fid, over = {}) => msg(id, ME, NOW - 1000, { kind, body: meta(fid, over) });
  const page = await mediaPage([
    mine('f1', 'file', 'file00001', { name: 'big.zip', size: 3145728 }),
    mine('f2', 'file', 'file00002', { name: 'small.zip' }),
    mine('p1', 'image', 'photo0001', { w: 400, h: 300 }),
    media('f3', 'file', meta('file00003', { name: 'theirs.zip' })),
  ], { progress: { file00001: 0, file00002: 0.4, photo0001: 0, file00003: 0.5 },
    waiting: ['file00001', 'photo0001', 'file00003'], done: ['file00001', 'file00002', 'photo0001'], gone: [] });
  const shown = () => page.evaluate(() => ({
    files: [...document.querySelectorAll('.file-box .file-status')].map((e) => e.textContent),
    tags: [...document.querySelectorAll('.photo-tag')].map((e) => e.textContent),
  }));
  // A file still arriving is no file of ours: its list entry changes nothing.
  assert.deepEqual(await shown(), {
    files: ['Waiting for a connection that can carry it', 'Sending · 40%', '10 B · 50%'],
    tags: ['Waiting for a connection that can carry it'],
  });
  // The tag stays within the photo.
  const fit = await page.$eval('.photo-tag', (t) => {
    const r = t.getBoundingClientRect();
    const b = t.closest('.photo').getBoundingClientRect();
    return r.left >= b.left && r.right <= b.right && r.top >= b.top && r.bottom <= b.bottom;
  });
  assert.equal(fit, true);
  await page.evaluate(() => {
    const h = window.__host;
    h.snap.ext.media = { progress: { file00001: 0.25, file00002: 0.4, photo0001: 0.5 }, waiting: [],
      done: ['file00001', 'file00002', 'photo0001'], gone: [] };
    h.emit();
  });
  await page.waitForFunction(() => document.querySelector('.file-box .file-status').textContent === 'Sending · 25%');
  assert.deepEqual(await shown(), { files: ['Sending · 25%', 'Sending · 40%', '10 B · waiting'], tags: ['50%'] });
  await done(page);
});

test('peer text stays text: file names and thumbnails', async () => {
  const page = await mediaPage([
    media('f1', 'file', meta('file00001', { name: '<img src=x onerror=window.__x=1>.txt' })),
    media('p1', 'image', meta('photo0001', { w: 10, h: 10, thumb: 'abc)def' })),
    media('p2', 'image', meta('photo0002', { w: 10, h: 10, thumb: 'UklGRg==' })),
  ], { progress: {}, done: ['file00001'], gone: [] });
  await page.waitForTimeout(100);
  assert.equal(await page.$eval('.file-name', (e) => e.textContent), '<img src=x onerror=window.__x=1>.txt');
  assert.equal(await page.$eval('.file-name', (e) => e.title), '<img src=x onerror=window.__x=1>.txt');
  assert.equal(await page.evaluate(() => window.__x), undefined);
  assert.equal(await page.$$eval('#msgs img[src="x"]', (els) => els.length), 0);
  const thumbs = await page.$$eval('.photo.waiting', (els) => els.map((e) => {
    const t = e.querySelector('.photo-thumb');
    return t ? t.style.backgroundImage : null;
  }));
  assert.deepEqual(thumbs, [null, 'url("data:image/webp;base64,UklGRg==")']);
  await done(page);
});

test('a long file name loses its middle, never its end: the kind of file stays in view', async () => {
  const names = ['quarterly-report-final-version-for-the-board-meeting-of-march.txt', 'setup_photo_viewer_free_download_full_version_2026.exe',
    'a-long-name-with-no-kind-of-file-at-all-just-words-and-more-words', 'short.pdf'];
  const page = await mediaPage(names.map((n, i) => media(`f${i}`, 'file', meta(`file0000${i}`, { name: n }))),
    { progress: {}, done: names.map((_, i) => `file0000${i}`), gone: [] });
  await page.waitForTimeout(100);
  const seen = await page.$$eval('.file-name', (els) => els.map((e) => {
    const box = e.getBoundingClientRect();
    const tail = e.querySelector('.file-tail');
    const head = e.querySelector('.file-head');
    const t = tail && tail.getBoundingClientRect();
    return { text: e.textContent, title: e.title, tail: tail ? tail.textContent : null,
      whole: !tail || (t.right <= box.right + 0.5 && t.left >= box.left), cut: head ? head.scrollWidth > head.clientWidth : e.scrollWidth > e.clientWidth };
  }));
  assert.deepEqual(seen, [
    { text: names[0], title: names[0], tail: 'arch.txt', whole: true, cut: true },
    { text: names[1], title: names[1], tail: '2026.exe', whole: true, cut: true },
    { text: names[2], title: names[2], tail: 're-words', whole: true, cut: true },
    { text: names[3], title: names[3], tail: null, whole: true, cut: false },
  ]);
  await done(page);
});

test('a file name cannot disguise its type or reorder what stands beside it', async () => {
  const page = await mediaPage([
    media('f1', 'file', meta('file00001', { name: 'invoice\u202Efdp.exe' })),
  ], { progress: {}, done: ['file00001'], gone: [] });
  await page.waitForTimeout(100);
  assert.equal(await page.$eval('.file-name', (e) => e.textContent), 'invoicefdp.exe');
  assert.equal(await page.$eval('.file-name', (e) => e.title), 'invoicefdp.exe');
  // Whatever peer text still holds is drawn in a run of its own.
  assert.equal(await page.$eval('.file-name', (e) => getComputedStyle(e).unicodeBidi), 'isolate');
  assert.equal(await page.$eval('.row .snippet', (e) => getComputedStyle(e).unicodeBidi), 'isolate');
  assert.equal(await page.$eval('.row .top b', (e) => getComputedStyle(e).unicodeBidi), 'isolate');
  await done(page);
});

test('twelve dropped files: the first ten, one by one, .JPG as a photo', async () => {
  const page = await mediaPage([]);
  const paths = Array.from({ length: 12 }, (_, i) => `/home/a/f${i}.${i === 1 ? 'JPG' : i === 2 ? 'png' : 'txt'}`);
  await page.evaluate((p) => window.__host.fire('drag-drop', { paths: p, position: { x: 10, y: 10 } }), paths);
  await page.waitForFunction(() => window.__host.sends.length === 10 && window.__host.inflight === 0);
  await page.waitForTimeout(50);
  const sends = await page.evaluate(() => ({ list: window.__host.sends, most: window.__host.most }));
  assert.equal(sends.most, 1);
  assert.deepEqual(sends.list.map((s) => [s.action, s.args.path, s.args.convo]),
    paths.slice(0, 10).map((p, i) => [i === 1 || i === 2 ? 'send_photo' : 'send_file', p, BEA]));
  assert.ok(sends.list.every((s) => s.module === 'media' && s.args.reply_to === null));
  await done(page);
});

test('a drop on Here only toasts; on the radar nothing happens', async () => {
  const page = await mediaPage([]);
  await page.evaluate(() => switchTab('radar'));
  await page.evaluate(() => window.__host.fire('drag-drop', { paths: ['/a/b.txt'], position: { x: 1, y: 1 } }));
  await page.waitForTimeout(80);
  assert.equal(await page.$eval('#toast', (e) => e.hidden), true);
  await page.evaluate(() => openChat('#here'));
  await page.evaluate(() => window.__host.fire('drag-drop', { paths: ['/a/b.txt'], position: { x: 1, y: 1 } }));
  await page.waitForFunction(() => !document.getElementById('toast').hidden);
  assert.equal(await page.$eval('#toast', (e) => e.textContent), "Photos and files can't be posted to Here");
  assert.equal(await page.evaluate(() => window.__host.sends.length), 0);
  await done(page);
});

test('the pickers: photo filter in both cases, a refusal toasted, save through the save dialog', async () => {
  const page = await mediaPage([media('f1', 'file', meta('file00001', { name: 'a.pdf' }))],
    { progress: {}, done: ['file00001'], gone: [] });
  await page.evaluate(() => {
    window.__host.dialogAnswer.open = '/home/a/made.txt';
    window.__host.dialogAnswer.save = '/home/a/saved.pdf';
    window.__host.extAnswer = (a) => {
      if (a.action === 'send_file') throw "That file wasn't chosen in this window";
      if (a.action === 'name') return 'a.pdf';
      return null;
    };
  });
  await page.click('[data-act="attach-menu"]');
  await page.click('.pop-menu [data-kind="photo"]');
  await page.waitForFunction(() => window.__host.sends.length === 1);
  await page.click('[data-act="attach-menu"]');
  await page.click('.pop-menu [data-kind="file"]');
  await page.waitForFunction(() => document.getElementById('toast').textContent === "That file wasn't chosen in this window");
  const dialogs = await page.evaluate(() => window.__host.dialogs);
  assert.equal(dialogs[0].o.title, 'Send a photo');
  assert.deepEqual(dialogs[0].o.filters, [{ name: 'Photos', extensions: ['jpg', 'jpeg', 'png', 'webp', 'JPG', 'JPEG', 'PNG', 'WEBP'] }]);
  assert.equal(dialogs[1].o.title, 'Send a file');
  assert.equal(dialogs[1].o.filters, undefined);
  await page.click('.file-box [data-act="media-save"]');
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Saved');
  const sends = await page.evaluate(() => window.__host.sends.map((s) => [s.action, s.args]));
  assert.deepEqual(sends.slice(2), [['name', { fid: 'file00001' }], ['save', { fid: 'file00001', path: '/home/a/saved.pdf' }]]);
  assert.equal((await page.evaluate(() => window.__host.dialogs))[2].o.defaultPath, 'a.pdf');
  await done(page);
});

test('poll sheet: Send only with a question and two options, at most six options', async () => {
  const page = await mediaPage([]);
  await page.click('[data-act="attach-menu"]');
  await page.click('.pop-menu [data-act="media-poll"]');
  await page.waitForSelector('#poll-q');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'poll-q');
  const sendOff = () => page.$eval('#poll-send', (e) => e.disabled);
  await page.fill('#poll-q', '   ');
  await page.fill('.poll-o[data-i="0"]', 'Tea');
  await page.fill('.poll-o[data-i="1"]', 'Coffee');
  assert.equal(await sendOff(), true);
  await page.fill('#poll-q', 'Drink?');
  await page.fill('.poll-o[data-i="1"]', '  ');
  assert.equal(await sendOff(), true);
  await page.fill('.poll-o[data-i="1"]', 'Coffee ');
  assert.equal(await sendOff(), false);
  for (let i = 0; i < 4; i++) await page.click('[data-act="poll-add"]');
  assert.equal(await page.$$eval('.poll-o', (els) => els.length), 6);
  assert.equal(await page.$('[data-act="poll-add"]'), null);
  await page.click('#poll-send');
  await page.waitForFunction(() => window.__host.sends.length === 1);
  const s = await page.evaluate(() => window.__host.sends[0]);
  assert.deepEqual([s.action, s.args], ['send_poll', { convo: BEA, q: 'Drink?', o: ['Tea', 'Coffee ', '', '', '', ''] }]);
  assert.equal(await page.$eval('#sheet', (e) => e.hidden), true);
  await done(page);
});

test('viewer: Save and Open keep it, Escape closes it wherever the focus is', async () => {
  const page = await mediaPage([media('p1', 'image', meta('photo0001', { w: 10, h: 10 }))],
    { progress: {}, done: ['photo0001'], gone: [] });
  await page.evaluate(() => { window.__host.extAnswer = (a) => (a.action === 'name' ? 'p.webp' : null); });
  await page.click('.photo');
  await page.waitForSelector('#viewer');
  await page.click('#viewer [data-act="media-open"]');
  await page.waitForFunction(() => window.__host.sends.some((s) => s.action === 'open'));
  assert.ok(await page.$('#viewer'));
  await page.click('#viewer [data-act="media-save"]');
  await page.waitForFunction(() => window.__host.dialogs.length === 1);
  assert.ok(await page.$('#viewer'));
  await page.focus('#compose');
  await page.keyboard.press('Escape');
  assert.equal(await page.$('#viewer'), null);
  await done(page);
});

test('photos take their size after the pane is placed: a chat opens at its newest message, a reader further up keeps their place', async () => {
  const photos = Array.from({ length: 8 }, (_, i) => media(`p${i}`, 'image', meta(`photo000${i}`, { w: 800, h: 600 }),
    { ts: NOW - 100000 + i * 1000 }));
  const page = await mediaPage(photos, { progress: {}, done: photos.map((_, i) => `photo000${i}`), gone: [] });
  const gap = () => page.$eval('#msgs', (l) => l.scrollHeight - l.scrollTop - l.clientHeight);
  assert.ok(await page.$eval('#msgs', (l) => l.scrollHeight > 2 * l.clientHeight), 'the photos overflow the pane');
  assert.equal(await gap(), 0);

  // The reader goes up to the third photo; one more message arrives and the pane is drawn again.
  const offset = () => page.evaluate(() => document.getElementById('m-p2').getBoundingClientRect().top -
    document.getElementById('msgs').getBoundingClientRect().top);
  await page.evaluate(() => document.getElementById('m-p2').scrollIntoView({ block: 'start' }));
  const before = await offset();
  await page.evaluate(({ id, m }) => {
    window.__views[id].messages.push(m);
    window.__host.emit();
  }, { id: BEA, m: media('t9', 'text', 'one more', { ts: NOW - 500 }) });
  await page.waitForSelector('#m-t9');
  await page.waitForTimeout(50);
  assert.ok(Math.abs((await offset()) - before) <= 1, `the third photo moved from ${before} to ${await offset()}`);
  assert.ok((await gap()) > 100);
  await done(page);
});
