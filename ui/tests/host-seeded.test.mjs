// The page against the program's own back end filled from seeds/everyday.json:
// what the seed put into the store and onto the air reaches the page, and
// the host's control lines move people and deliver messages as the radio would.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, startHost, openHostPage } from './harness.mjs';

const PROGRAM = process.env.UI_TEST_HOST;
// The seed's "now": 2026-06-12T15:30:00Z.
const SEED_NOW = Date.UTC(2026, 5, 12, 15, 30, 0);
const MINUTE = 60000;
let host;
let browser;

before(async () => {
  assert.ok(PROGRAM, 'UI_TEST_HOST is not set');
  host = await startHost(PROGRAM, { seed: 'everyday' });
  browser = await launch();
});

after(async () => {
  if (browser) await browser.close();
  if (host) await host.stop();
});

const openPage = () => openHostPage(browser, host);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const idOf = (page, name) => page.evaluate((n) => S.chats.find((c) => c.name === n).id, name);

test('the back end clock starts at the seed\'s instant and runs on', async () => {
  const now = await host.now();
  assert.ok(now >= SEED_NOW && now < SEED_NOW + 5 * MINUTE, String(now));
  await sleep(50);
  assert.ok((await host.now()) > now);
});

test('the seeded installation arrives in the first snapshot: profile, people in reach, conversations', async () => {
  const page = await openPage();
  const r = await page.evaluate(() => ({
    bare: document.getElementById('app').classList.contains('bare'),
    onboarded: S.onboarded,
    me: S.me.name,
    nearby: S.nearby.map((p) => [p.name, p.hops, p.rssi, p.proximity]),
    chats: Object.fromEntries(S.chats.map((c) => [c.name, { unread: c.unread, request: c.request, group: c.group,
      reachable: c.reachable }])),
  }));
  assert.equal(r.bare, false);
  assert.equal(r.onboarded, true);
  assert.equal(r.me, 'Ada');
  // Nearest first; Rex is blocked and Kai never in reach.
  assert.deepEqual(r.nearby, [
    ['Mira', 1, -50, 'Right here'],
    ['Jon', 1, -70, 'Nearby'],
    ['Lou', 2, null, '2 hops away'],
    ['Ana', 3, null, '3 hops away'],
  ]);
  assert.deepEqual(r.chats.Mira, { unread: 2, request: false, group: false, reachable: true });
  assert.deepEqual(r.chats.Lou, { unread: 2, request: true, group: false, reachable: true });
  assert.deepEqual(r.chats['Trail crew'], { unread: 1, request: false, group: true, reachable: true });
  assert.deepEqual(r.chats.Kai, { unread: 0, request: false, group: false, reachable: false });
  assert.ok(!('Rex' in r.chats));
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the long conversation arrives as the back end keeps it: newest 400, replies, reactions, poll, sticker, edit, deletion', async () => {
  const page = await openPage();
  const mira = await idOf(page, 'Mira');
  const v = await page.evaluate(async (id) => {
    await openChat(id);
    const byBody = (b) => chatView.messages.find((m) => m.body === b);
    const poll = chatView.messages.find((m) => m.kind === 'poll');
    const reply = byBody('Nooo, jealous. Is it still full of globes?');
    return {
      id: chatView.id,
      count: chatView.messages.length,
      span: chatView.messages[chatView.messages.length - 1].ts - chatView.messages[0].ts,
      sorted: chatView.messages.every((m, i, a) => i === 0 || a[i - 1].ts <= m.ts),
      twice: byBody('Found the old map shop you told me about!').reactions,
      reply: [reply.quote, reply.quote_author === id],
      poll: [JSON.parse(poll.body), Object.values(poll.reactions).sort()],
      stickers: chatView.messages.filter((m) => m.kind === 'sticker').map((m) => m.body),
      edited: [byBody('See you at 7:30').edited, !!byBody('See you at 7')],
      deleted: chatView.messages.filter((m) => m.kind === 'deleted').map((m) => m.body),
      last: chatView.messages.slice(-2).map((m) => m.body),
    };
  }, mira);
  assert.equal(v.id, mira);
  assert.equal(v.count, 400);
  assert.ok(v.span > 2 * 24 * 60 * MINUTE, String(v.span));
  assert.equal(v.sorted, true);
  assert.deepEqual(Object.values(v.twice), ['❤️', '❤️']);
  assert.deepEqual(v.reply, ['Found the old map shop you told me about!', true]);
  assert.deepEqual(v.poll, [{ q: 'Dinner tonight?', o: ['Noodle bar', 'Pizza', 'Tacos'] }, ['v:0', 'v:2']]);
  assert.deepEqual(v.stickers, ['sor:hi\t👋', 'sor:party\t🥳']);
  assert.deepEqual(v.edited, [true, false]);
  assert.deepEqual(v.deleted, ['']);
  assert.deepEqual(v.last, ['Yes! Table for two booked', 'Bring the map 🗺️']);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('with a conversation open on the radar tab a refresh fetches the snapshot and that conversation', async () => {
  const page = await openPage();
  const jon = await idOf(page, 'Jon');
  await page.evaluate(async (id) => {
    await openChat(id);
    await switchTab('radar');
  }, jon);
  await sleep(500);
  const start = await host.counts();
  await page.evaluate(() => refresh());
  await sleep(300);
  const end = await host.counts();
  assert.equal(await page.evaluate(() => ui.tab), 'radar');
  // One refresh; the back end's own "changed" (a resend by the sweep) may
  // add one, and every refresh fetches the open conversation too.
  const snapshots = end.snapshot - start.snapshot;
  assert.ok(snapshots === 1 || snapshots === 2, String(snapshots));
  assert.equal(end.chat - start.chat, snapshots);
  assert.equal(await page.evaluate(() => chatView.id), jon);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('"reachable" moves a person into and out of reach as the radio reports it', async () => {
  const page = await openPage();
  host.control('reachable kai 1 -52');
  await page.waitForFunction(() => S.nearby.some((p) => p.name === 'Kai' && p.proximity === 'Right here'));
  host.control('reachable kai 0');
  await page.waitForFunction(() => !S.nearby.some((p) => p.name === 'Kai'));
  // Blocked people stay off the radar whatever the radio says.
  await host.apply('reachable rex 1 -40');
  await sleep(500);
  assert.equal(await page.evaluate(() => S.nearby.some((p) => p.name === 'Rex')), false);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('"deliver" brings a message through the intake: stored, counted unread, in the open conversation', async () => {
  const page = await openPage();
  const jon = await idOf(page, 'Jon');
  // An earlier page may have left a conversation open in the back end.
  await page.evaluate(() => T.invoke('open_chat', { id: null }));
  const text = 'Jam moved to <b>Friday</b> & "bring" snacks';
  host.control(`deliver jon ${text}`);
  await page.waitForFunction((id) => S.chats.find((c) => c.id === id).unread === 1, jon);
  assert.equal(await page.evaluate((id) => S.chats.find((c) => c.id === id).snippet, jon), text);
  await page.evaluate((id) => openChat(id), jon);
  host.control('deliver jon second one');
  await page.waitForFunction(() => chatView.messages.some((m) => m.body === 'second one'));
  const last = await page.evaluate(() => chatView.messages.slice(-2).map((m) => [m.body, m.mine]));
  assert.deepEqual(last, [[text, false], ['second one', false]]);
  assert.deepEqual(page.errors, []);
  await page.close();
});
