// The chat list, search, conversation and composer against the program's own
// back end filled from seeds/everyday.json, the page's clock fixed at the
// back end's start so the times it draws hold still.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openSeededPage, startHost } from './harness.mjs';

const PROGRAM = process.env.UI_TEST_HOST;
let host;
let browser;
let now;

before(async () => {
  assert.ok(PROGRAM, 'UI_TEST_HOST is not set');
  host = await startHost(PROGRAM, { seed: 'everyday' });
  now = await host.now();
  browser = await launch();
});

after(async () => {
  if (browser) await browser.close();
  if (host) await host.stop();
});

async function openPage() {
  const page = await openSeededPage(browser, host, now);
  // An earlier page may have left a conversation open in the back end.
  await page.evaluate(() => T.invoke('open_chat', { id: null }));
  return page;
}

async function done(page) {
  assert.deepEqual(page.errors, []);
  await page.context().close();
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const idOf = (page, name) => page.evaluate((n) => S.chats.find((c) => c.name === n).id, name);
const gap = (page) => page.evaluate(() => {
  const l = document.getElementById('msgs');
  return l.scrollHeight - l.scrollTop - l.clientHeight;
});

test('the seeded chat list: the request first, no room row, unread by kind; a search of the back end marks and opens its hit', async () => {
  const page = await openPage();
  await page.evaluate(() => switchTab('chats'));
  const list = await page.evaluate(() => Array.from(document.querySelectorAll('.list .scroll > *')).map((el) =>
    el.classList.contains('section-title') ? '# ' + el.textContent : el.querySelector('.top b') ? el.querySelector('.top b').textContent : el.className));
  assert.deepEqual(list.slice(0, 3), ['# Message requests', 'Lou', '# Chats']);
  assert.deepEqual(list.slice(3).sort(), ['Jon', 'Kai', 'Mira', 'Trail crew']);
  const badges = await page.evaluate(() => Array.from(document.querySelectorAll('.seg.kind button')).map((b) =>
    b.querySelector('.badge') ? b.querySelector('.badge').textContent : ''));
  assert.deepEqual(badges, ['5', '4', '1']);

  const before = (await host.counts()).search || 0;
  // Filled in one input: keys typed one by one on a loaded machine can come
  // further apart than the pause that sends a search, and the pause itself
  // is checked against the stand-in (chats-list).
  await page.fill('#search', 'MAP');
  await page.waitForSelector('.list .hit');
  await sleep(400);
  assert.equal(((await host.counts()).search || 0) - before, 1);
  const hits = await page.evaluate(() => ({
    titles: Array.from(document.querySelectorAll('.list .section-title')).map((e) => e.textContent),
    bodies: Array.from(document.querySelectorAll('.list .hit .snippet')).map((e) => e.innerHTML),
  }));
  assert.deepEqual(hits.titles, ['Messages']);
  assert.ok(hits.bodies.includes('Bring the <mark>map</mark> 🗺️'), hits.bodies.join('\n'));
  assert.ok(hits.bodies.includes('Found the old <mark>map</mark> shop you told me about!'));
  await page.click('.list .hit:has-text("Found the old map shop")');
  // The back end answers over the loopback; the 60 ms after drawing are
  // shown against the stand-in.
  await page.waitForFunction(() => {
    const m = chatView && chatView.messages.find((x) => x.body === 'Found the old map shop you told me about!');
    const el = m && document.getElementById('m-' + m.id);
    if (!el) return false;
    const l = document.getElementById('msgs').getBoundingClientRect();
    const r = el.getBoundingClientRect();
    return Math.abs((r.top + r.height / 2) - (l.top + l.height / 2)) <= 2;
  });
  assert.equal(await page.evaluate(() => document.getElementById('search').value), 'MAP');
  await done(page);
});

test('the long conversation as the back end keeps it: days, runs, reply, reactions, poll, stickers, edit, deletion', async () => {
  const page = await openPage();
  const mira = await idOf(page, 'Mira');
  await page.evaluate((id) => openChat(id), mira);
  const r = await page.evaluate(() => {
    const byText = (t) => Array.from(document.querySelectorAll('#msgs .m')).find((el) => el.querySelector('.text') &&
      el.querySelector('.text').textContent === t);
    const poll = document.querySelector('#msgs .poll');
    return {
      messages: document.querySelectorAll('#msgs .m').length,
      days: Array.from(document.querySelectorAll('#msgs .day')).map((d) => d.textContent).slice(-2),
      dayCount: document.querySelectorAll('#msgs .day').length,
      hearts: Array.from(byText('Found the old map shop you told me about!').querySelectorAll('.reactions > span')).map((s) =>
        s.querySelector('img').alt + ' ' + s.querySelector('b').textContent),
      quote: byText('Nooo, jealous. Is it still full of globes?').querySelector('.quote').textContent,
      poll: Array.from(poll.querySelectorAll('.opt')).map((o) => o.textContent + (o.classList.contains('voted') ? ' voted' : '')),
      stickers: Array.from(document.querySelectorAll('#msgs .sticker img')).map((i) => i.getAttribute('src') + ' ' + i.alt),
      edited: byText('See you at 7:30').querySelector('.meta').textContent.startsWith('Edited · '),
      deleted: Array.from(document.querySelectorAll('#msgs .bubble.deleted')).map((b) => b.textContent),
      deletedTools: document.querySelector('#msgs .bubble.deleted').closest('.m').querySelectorAll('.tools').length,
      head: [document.querySelector('.convo-head .who').textContent, document.querySelector('.convo-head .sub').textContent],
      hint: document.getElementById('compose').placeholder,
    };
  });
  assert.equal(r.messages, 400);
  assert.ok(r.dayCount >= 3, String(r.dayCount));
  assert.deepEqual(r.days, ['Yesterday', 'Today']);
  assert.deepEqual(r.hearts, ['❤️ 2']);
  assert.equal(r.quote, '🌻 Mira Found the old map shop you told me about!');
  assert.deepEqual(r.poll, ['Noodle bar1 voted', 'Pizza0', 'Tacos1']);
  assert.deepEqual(r.stickers, ['assets/sticker/hi.webp 👋', 'assets/sticker/party.webp 🥳']);
  assert.equal(r.edited, true);
  assert.deepEqual(r.deleted, ['This message was deleted']);
  assert.equal(r.deletedTools, 0);
  assert.deepEqual(r.head, ['Mira', 'Nearby now']);
  assert.equal(r.hint, 'Message');
  assert.ok(await gap(page) < 1);
  await done(page);
});

test('sent and delivered messages arrive at the end of the open chat, which follows them; a typing signal per key', async () => {
  const page = await openPage();
  const jon = await idOf(page, 'Jon');
  await page.evaluate((id) => openChat(id), jon);
  const typing = (await host.counts()).typing || 0;
  await page.keyboard.type('On my way');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => chatView.messages.some((m) => m.mine && m.body === 'On my way'));
  await page.waitForSelector('#msgs .m.mine .text >> text=On my way');
  assert.equal(((await host.counts()).typing || 0) - typing, 'On my way'.length);
  assert.ok(await gap(page) < 1);
  host.control('deliver jon Great, see you');
  await page.waitForSelector('#msgs .m:not(.mine) .text >> text=Great, see you');
  assert.ok(await gap(page) < 1);
  assert.equal(await page.evaluate(() => document.getElementById('compose').value), '');
  await done(page);
});

test('a message request shows its banner until accepted', async () => {
  const page = await openPage();
  const lou = await idOf(page, 'Lou');
  await page.evaluate((id) => openChat(id), lou);
  assert.equal(await page.evaluate(() => document.querySelector('.banner > div').textContent),
    "Lou wants to chat. They won't know you've read their messages until you accept.");
  assert.equal(await page.evaluate(() => document.querySelector('.convo-head .sub').textContent), 'Reachable through the mesh, 2 hops');
  await page.click('.banner [data-act="accept"]');
  await page.waitForFunction(() => !document.querySelector('.banner'));
  assert.equal(await page.evaluate((id) => S.chats.find((c) => c.id === id).request, lou), false);
  assert.equal(await page.evaluate(() => document.getElementById('toast').textContent), 'Accepted');
  await done(page);
});

test('the group and the Here room: names head runs, member line, posts go to the room without typing signals', async () => {
  const page = await openPage();
  const crew = await idOf(page, 'Trail crew');
  await page.evaluate((id) => openChat(id), crew);
  const g = await page.evaluate(() => ({
    sub: document.querySelector('.convo-head .sub').textContent,
    reachable: chatView.group.reachable,
    sys: document.querySelector('#msgs .sys').textContent,
    from: Array.from(document.querySelectorAll('#msgs .from')).map((e) => e.textContent),
    hint: document.getElementById('compose').placeholder,
  }));
  assert.equal(g.sub, `4 members · ${g.reachable} nearby`);
  assert.ok(g.reachable >= 2, String(g.reachable));
  assert.equal(g.sys, 'You created the group');
  assert.deepEqual(g.from, ['🌻 Mira', '🎸 Jon', '🐙 Ana', '🎸 Jon']);
  assert.equal(g.hint, 'Message Trail crew');

  await page.click('[data-act="tab"][data-tab="here"]');
  await page.waitForSelector('#convo .who >> text=Here');
  const here = await page.evaluate(() => ({
    posts: Array.from(document.querySelectorAll('#msgs .m .text')).map((e) => e.textContent),
    hint: document.getElementById('compose').placeholder,
  }));
  assert.deepEqual(here.posts.slice(-2), ['Is the café by the lake open today?', 'It is! Great cake too']);
  assert.equal(here.hint, 'Post to everyone here');
  const typing = (await host.counts()).typing || 0;
  await page.focus('#compose');
  await page.keyboard.type('Frisbee at 5?');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#msgs .m.mine .text >> text=Frisbee at 5?');
  assert.equal(((await host.counts()).typing || 0) - typing, 0);
  await done(page);
});
