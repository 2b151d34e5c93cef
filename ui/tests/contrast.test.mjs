// Text a person can read: axe-core's colour-contrast rule (4.5:1 for body
// text, 3:1 for large text) over the main screens, their buttons and the
// sheets that ask before something is removed, light and dark, in Chromium
// against the scripted stand-in.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { serveUi, launch, snapshot, openPage, nearbyPeer } from './harness.mjs';
import { NOW, PEOPLE, GROUP, msg, view, peer, chatRows, chatsFor } from './chats-data.mjs';
import { state, chess, boardGame, START_LEGAL } from './games-data.mjs';

const AXE = await readFile(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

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
const near = ['Mira', 'Jonas', 'Lea'].map((n, i) => nearbyPeer((0x3000 + i).toString(16).padStart(16, '0'), n, i + 1, -50,
  { status: i ? '' : 'Here for the coffee', interests: ['coffee', 'music'] }));
const file = (fid, name) => JSON.stringify({ fid, name, size: 2048, sha: '0'.repeat(64), n: 2 });
const MATE = ['f2f3', 'e7e5', 'g2g4', 'd8h4'];

async function page(scheme) {
  const snap = snapshot({ chats: chatRows(), nearby: near, mesh_count: near.length, theme: scheme });
  snap.ext.media = { progress: { file0001: 0.4 }, done: ['file0002'], gone: [] };
  const p = await openPage(browser, base, snap, { colorScheme: scheme, timezoneId: 'UTC', locale: 'en-GB', reducedMotion: 'reduce',
    viewport: { width: 1120, height: 760 } });
  const bea = view(BEA, [
    msg('K1', BEA, NOW - 4000, { body: 'Morning!', reactions: { [snap.id]: '👍' } }),
    msg('K2', snap.id, NOW - 3000, { body: 'Hi Bea', edited: true }),
    msg('K3', BEA, NOW - 2000, { kind: 'file', body: file('file0001', 'map.pdf') }),
    msg('K4', snap.id, NOW - 1000, { kind: 'file', body: file('file0002', 'list.txt') }),
    msg('K5', snap.id, NOW - 500, { kind: 'poll', body: JSON.stringify({ q: 'Lunch where?', o: ['Noodles', 'Tacos'] }), reactions: { [snap.id]: 'v:1' } }),
  ], { peer: peer(PEOPLE.bea, { interests: ['coffee'], status: 'Out' }), reachable: true, hops: 1, safety: ['🐶', '🐱', '🐼', '🐸', '🐷', '🧲'] });
  await chatsFor(p, { [BEA]: bea });
  await p.evaluate(({ st }) => {
    const h = window.__host;
    h.answers.person = (a) => ({ ...(window.__views[a.id] || {}).peer, id: a.id, name: 'Bea', emoji: '🐼', color: 2, last_seen: 1 });
    h.answers.people = () => [];
    for (const c of ['set_flag', 'block', 'clear_chat', 'leave_group', 'delete', 'set_timer']) h.answers[c] = () => null;
    h.answers.ext = (a) => (a.module === 'games' && a.action === 'state' ? JSON.parse(JSON.stringify(st)) : null);
  }, { st: state({ chess: [chess('c', { legal: START_LEGAL, actions: ['cancel', 'resign', 'draw'] }),
    chess('d', { moves: MATE, result: 'Black wins by checkmate', check: true })], table: [boardGame('t', 'four')], unread: {} }) });
  return p;
}

// The screens, each from a fresh page: how it is reached.
const SCREENS = {
  radar: async () => {},
  chats: (p) => p.evaluate(() => switchTab('chats')),
  conversation: (p) => p.evaluate(async (id) => { await switchTab('chats'); await openChat(id); }, BEA),
  'conversation, a message under the pointer': async (p) => {
    await p.evaluate(async (id) => { await switchTab('chats'); await openChat(id); }, BEA);
    await p.hover('#m-K2 .bubble');
  },
  group: (p) => p.evaluate(async (id) => { await switchTab('chats'); await openChat(id); }, GROUP),
  here: (p) => p.evaluate(() => switchTab('here')),
  games: (p) => p.evaluate(() => switchTab('games')),
  chess: async (p) => { await p.evaluate(() => switchTab('games')); await p.evaluate(() => openMatch('chess', 'c')); },
  'ended chess': async (p) => { await p.evaluate(() => switchTab('games')); await p.evaluate(() => openMatch('chess', 'd')); },
  profile: (p) => p.evaluate(() => switchTab('profile')),
  settings: (p) => p.evaluate(() => switchTab('settings')),
  privacy: (p) => p.evaluate(async () => { await switchTab('settings'); await openSettings('privacy'); }),
  person: (p) => p.evaluate((id) => openPerson(id), BEA),
  'delete message': async (p) => { await SCREENS.conversation(p); await p.evaluate(() => askDelete('K2')); },
  'erase everything': (p) => p.evaluate(() => askWipe()),
  resign: async (p) => { await SCREENS.chess(p); await p.evaluate(() => EXT_ACTIONS['gm-resign']({ dataset: { id: 'c' } })); },
};

async function contrastFindings(p) {
  await p.addScriptTag({ content: AXE });
  return p.evaluate(async () => {
    const r = await window.axe.run(document, { runOnly: { type: 'rule', values: ['color-contrast'] } });
    return r.violations.flatMap((v) => v.nodes.map((n) => `${n.target.join(' ')}: ${(n.any[0] || {}).message || n.failureSummary}`));
  });
}

for (const scheme of ['light', 'dark']) {
  test(`every text on the main screens reads at 4.5:1 or better (${scheme})`, async () => {
    const found = {};
    for (const [name, show] of Object.entries(SCREENS)) {
      const p = await page(scheme);
      await show(p);
      await p.waitForTimeout(80);
      const v = await contrastFindings(p);
      if (v.length) found[name] = v;
      assert.deepEqual(p.errors, []);
      await p.context().close();
    }
    assert.deepEqual(found, {});
  });
}
