// Photos, files and voice notes against the program's own back end filled
// from seeds/media.json: the media scheme behind the loopback transport, the
// voice player on real Ogg Opus notes, and the paths the page may name
// (only what its dialogs answered).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, writeFile, readFile, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { launch, patience, startHost } from './harness.mjs';

const PROGRAM = process.env.UI_TEST_HOST;
const NOT_CHOSEN = "That file wasn't chosen in this window";
let host;
let browser;
let scratch;

before(async () => {
  assert.ok(PROGRAM, 'UI_TEST_HOST is not set');
  host = await startHost(PROGRAM, { seed: 'media' });
  browser = await launch();
  scratch = await mkdtemp(path.join(os.tmpdir(), 'sorvane-media-host-'));
});

after(async () => {
  if (browser) await browser.close();
  if (host) await host.stop();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

async function openMira() {
  const context = await browser.newContext({ viewport: { width: 1120, height: 760 } });
  const page = await context.newPage();
  page.setDefaultTimeout(patience(15000));
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  await page.goto(host.base + 'index.html');
  await page.waitForFunction(() => !document.getElementById('app').classList.contains('loading'));
  await page.evaluate(() => openChat(S.chats.find((c) => c.name === 'Mira').id));
  await page.waitForSelector('.voice[data-voice="adavoice001"]');
  return page;
}

async function done(page) {
  assert.deepEqual(page.errors, []);
  await page.evaluate(() => T.invoke('open_chat', { id: null }));
  await page.context().close();
}

test('the seeded media: finished photos load from the media scheme, the arriving one waits, a file box, voice notes', async () => {
  const page = await openMira();
  await page.waitForFunction(() => Array.from(document.querySelectorAll('.photo img')).every((i) => i.complete && i.naturalWidth > 0));
  const photos = await page.$$eval('.photo', (els) => els.map((e) => {
    const img = e.querySelector('img');
    return img ? [e.dataset.fid, img.naturalWidth, img.naturalHeight, e.dataset.ratio] : ['waiting', e.disabled, e.dataset.ratio];
  }));
  assert.deepEqual(photos, [['miraphoto01', 640, 480, '1.3333333333333333'], ['adaphoto001', 900, 450, '2'],
    ['waiting', true, '0.75']]);
  // The arriving photo shows its thumbnail, set through the style object.
  assert.match(await page.$eval('.photo.waiting .photo-thumb', (e) => e.style.backgroundImage), /^url\("data:image\/webp;base64,[A-Za-z0-9+/]+=*"\)$/);
  assert.deepEqual(await page.$eval('.file-box', (e) => [e.querySelector('.file-name').textContent,
    e.querySelector('.file-status').textContent, Array.from(e.querySelectorAll('button')).map((b) => b.textContent)]),
  ['ridge-loop.gpx', '22 KB', ['Open', 'Save']]);
  const notes = await page.$$eval('.voice', (els) => els.map((e) => [e.dataset.voice, e.querySelectorAll('.bars > i').length,
    e.querySelector('.voice-time').textContent, !!e.querySelector('[data-act="voice-play"]')]));
  assert.deepEqual(notes, [['miravoice01', 40, '0:08', true], ['adavoice001', 40, '0:01', true]]);
  await done(page);
});

test('a byte range of a photo through the loopback transport: 206 with those bytes; a missing id 404', async () => {
  const page = await openMira();
  const got = await page.evaluate(async () => {
    const url = mediaUrl('miraphoto01');
    const whole = new Uint8Array(await (await fetch(url)).arrayBuffer());
    const part = await fetch(url, { headers: { Range: 'bytes=10-19' } });
    return { whole: Array.from(whole.slice(10, 20)), status: part.status, part: Array.from(new Uint8Array(await part.arrayBuffer())),
      missing: (await fetch(mediaUrl('nosuchfile01'))).status };
  });
  assert.equal(got.status, 206);
  assert.equal(got.part.length, 10);
  assert.deepEqual(got.part, got.whole);
  assert.equal(got.missing, 404);
  await done(page);
});

// A voice note's player: its button, its lit bars and its time.
const noteState = (page, fid) => page.$eval(`.voice[data-voice="${fid}"]`, (e) => ({
  title: e.querySelector('.voice-btn').title,
  lit: e.querySelectorAll('.bars > i.lit').length,
  time: e.querySelector('.voice-time').textContent,
}));

test('a second voice note pauses the first, which shows Play, no lit bars and its full length; a finished note plays again from 0', async (t) => {
  const page = await openMira();
  if (!(await page.evaluate(() => canOgg))) {
    t.skip('this Chromium plays no Ogg Opus');
    await done(page);
    return;
  }
  await page.click('.voice[data-voice="miravoice01"] [data-act="voice-play"]');
  await page.waitForFunction(() => voice.fid === 'miravoice01' && !voice.audio.paused && voice.audio.currentTime > 0.3);
  // The bars follow the playing position on the player's next time update,
  // which a loaded machine delivers late.
  await page.waitForFunction(() => !voice.audio.paused &&
    document.querySelectorAll('.voice[data-voice="miravoice01"] .bars > i.lit').length > 0).catch(() => {});
  const playing = await noteState(page, 'miravoice01');
  assert.equal(playing.title, 'Pause');
  assert.ok(playing.lit > 0, 'the bars light up as it plays');
  assert.ok(await page.evaluate(() => voice.url.startsWith('blob:') && voice.audio.src === voice.url));

  await page.click('.voice[data-voice="adavoice001"] [data-act="voice-play"]');
  await page.waitForFunction(() => voice.fid === 'adavoice001' && !voice.audio.paused);
  assert.deepEqual(await noteState(page, 'miravoice01'), { title: 'Play', lit: 0, time: '0:08' });

  // The one-second note ends; its player goes back to the start.
  await page.waitForFunction(() => voice.audio.paused && voice.audio.ended === false && voice.audio.currentTime === 0 &&
    voice.audio.played.length > 0, null, { timeout: patience(10000) });
  assert.deepEqual(await noteState(page, 'adavoice001'), { title: 'Play', lit: 0, time: '0:01' });
  await page.evaluate(() => {
    window.__startedAt = null;
    voice.audio.addEventListener('playing', () => { window.__startedAt = voice.audio.currentTime; }, { once: true });
  });
  await page.click('.voice[data-voice="adavoice001"] [data-act="voice-play"]');
  await page.waitForFunction(() => window.__startedAt !== null);
  assert.ok(await page.evaluate(() => window.__startedAt < 0.1), 'replay starts at 0');
  await done(page);
});

test('paths: a made-up one is refused with the sentence, the open dialog\'s answer is sent, and is no path to save to', async () => {
  const page = await openMira();
  const picked = path.join(scratch, 'packing list.txt');
  await writeFile(picked, 'tent, stove, two maps\n');
  const convo = await page.evaluate(() => ui.chat);
  const sendFile = (p) => page.evaluate(({ c, p }) => ext('media', 'send_file', { convo: c, path: p, reply_to: null })
    .then(() => 'sent', (e) => String(e)), { c: convo, p });

  assert.equal(await sendFile(picked), NOT_CHOSEN);
  const before = await page.evaluate(() => chatView.messages.length);
  assert.equal(before, 9, 'nothing was stored for the refused path');

  // Through the composer's picker, answered by the scripted dialog.
  await host.apply(`dialog open ${picked}`);
  await page.click('[data-act="attach-menu"]');
  await page.click('.pop-menu [data-kind="file"]');
  await page.waitForFunction(() => Array.from(document.querySelectorAll('.file-box.mine .file-name'))
    .some((e) => e.textContent === 'packing list.txt'));
  host.control('dialog open');
  const sent = await page.evaluate(() => chatView.messages.filter((m) => m.kind === 'file' && m.mine).map((m) => JSON.parse(m.body)));
  assert.equal(sent.length, 1);
  assert.equal(sent[0].name, 'packing list.txt');
  assert.equal(sent[0].size, 22);

  // An open dialog's answer may be sent, never written to.
  const saveTo = (p) => page.evaluate((p) => ext('media', 'save', { fid: 'miraroute01', path: p }).then(() => 'saved', (e) => String(e)), p);
  assert.equal(await saveTo(picked), NOT_CHOSEN);
  assert.equal(await readFile(picked, 'utf8'), 'tent, stove, two maps\n');

  // The save dialog's answer is.
  const target = path.join(scratch, 'route.gpx');
  await host.apply(`dialog save ${target}`);
  await page.click('.file-box:not(.mine) [data-act="media-save"]');
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Saved');
  host.control('dialog save');
  const saved = await readFile(target, 'utf8');
  assert.equal(saved.length, 23456);
  assert.ok(saved.startsWith('a seeded file of the test host\n'));
  await done(page);
});
