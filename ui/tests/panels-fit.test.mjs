// The screens with a side panel at the window's own default size and at a
// narrow one, measured in Chromium against the scripted stand-in: a game with
// its chat beside it, a conversation holding files and a photo, and the rail
// folded to its icons. Nothing scrolls sideways, the board keeps a size one
// can play on, no bubble or banner is cut, and the folded rail still says
// what is unread and what the radio is doing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveUi, launch, snapshot, openPage } from './harness.mjs';
import { NOW, ME, PEOPLE, msg, view, peer, chatRows, chatsFor } from './chats-data.mjs';
import { openGames } from './games-standin.mjs';
import { BO, GROUP, state, chess, boardGame, diceGame, imposter, START_LEGAL } from './games-data.mjs';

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

async function done(p) {
  assert.deepEqual(p.errors, []);
  await p.context().close();
}

const SIZES = [{ width: 1120, height: 760 }, { width: 760, height: 700 }];
// Squares of 32 px and more: a piece is still a fair target for the pointer.
const PLAYABLE = 256;

function meta(fid, over = {}) {
  return JSON.stringify({ fid, name: 'Trail map of the northern ridge.pdf', mime: 'application/pdf', size: 3145728, sha: '0'.repeat(64),
    n: 24, ...over });
}

// A chat as people have it: long lines both ways, a file each way and a photo.
function talk(id, other) {
  return [
    msg(`${id}1`, other, NOW - 6 * 60000, { body: 'Here is the map for Saturday, and the route we talked about over lunch yesterday' }),
    msg(`${id}2`, other, NOW - 5 * 60000, { kind: 'file', body: meta('file0001') }),
    msg(`${id}3`, ME, NOW - 4 * 60000, { kind: 'file', body: meta('file0002', { name: 'Packing list for the whole group.txt', size: 2048 }) }),
    msg(`${id}4`, other, NOW - 3 * 60000, { kind: 'image', body: meta('photo0001', { name: 'summit.jpg', mime: 'image/jpeg', w: 1600, h: 1200 }) }),
    msg(`${id}5`, ME, NOW - 2 * 60000, { body: 'Thanks! I will bring the stove, the big tent and enough coffee for everyone on the trip' }),
  ];
}

const MEDIA = { progress: { file0001: 0.4 }, done: ['file0002', 'photo0001'], gone: [] };
const TINY = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=';

// Everything on the page that scrolls sideways or is cut at its right edge,
// and every bubble of the conversation that reaches past the list.
function measure() {
  const out = { sideways: [], bubbles: [] };
  const clips = (e) => {
    const s = getComputedStyle(e);
    if (s.overflowX === 'visible' || s.textOverflow === 'ellipsis') return false;
    return e.scrollWidth > e.clientWidth + 1;
  };
  for (const e of [document.documentElement, document.body, ...document.querySelectorAll('#app, #app *')]) {
    if (clips(e)) out.sideways.push(`${e.tagName.toLowerCase()}${e.id ? '#' + e.id : ''}.${[...e.classList].join('.')} ${e.scrollWidth}>${e.clientWidth}`);
  }
  // Bubbles stay in their message's column, and the column inside the
  // list's margins (a scrollbar takes from the margin, not from a bubble).
  const list = document.getElementById('msgs');
  if (list) {
    const r = list.getBoundingClientRect();
    const s = getComputedStyle(list);
    const left = r.left + parseFloat(s.paddingLeft);
    const right = r.left + list.clientWidth - parseFloat(s.paddingRight);
    for (const b of list.querySelectorAll('.m-in > *:not(.tools)')) {
      const x = b.getBoundingClientRect();
      const col = b.parentElement.getBoundingClientRect();
      if (x.left < Math.max(left, col.left) - 0.5 || x.right > Math.min(right, col.right) + 0.5) {
        out.bubbles.push(`${b.className} ${Math.round(x.left)}..${Math.round(x.right)} in ${Math.round(col.left)}..${Math.round(col.right)}`);
      }
    }
  }
  return out;
}

// Each message's tools, shown by the keyboard: whole inside the list, and the
// list not scrolled to show them.
async function toolsInView(p) {
  const ids = await p.$$eval('#msgs .m .tools button:first-child', (l) => l.map((b) => b.closest('.m').id));
  assert.ok(ids.length >= 4, `${ids.length} messages with tools`);
  const cut = [];
  for (const id of ids) {
    await p.focus(`#${id} .tools button:first-child`);
    cut.push(await p.evaluate((mid) => {
      const list = document.getElementById('msgs');
      const r = list.getBoundingClientRect();
      const t = document.querySelector(`#${mid} .tools`).getBoundingClientRect();
      const whole = t.left >= r.left - 0.5 && t.right <= r.left + list.clientWidth + 0.5;
      return whole && list.scrollLeft === 0 ? null : `${mid}: ${Math.round(t.left)}..${Math.round(t.right)}, scrolled ${list.scrollLeft}`;
    }, id));
  }
  return cut.filter(Boolean);
}

const MATE = ['f2f3', 'e7e5', 'g2g4', 'd8h4'];
const GAMES = {
  chess: [state({ chess: [chess('g', { legal: START_LEGAL, actions: ['cancel', 'resign', 'draw'] })] }), "openMatch('chess', 'g')", '.gm-board', BO],
  'ended chess': [state({ chess: [chess('g', { moves: MATE, result: 'Black wins by checkmate', check: true })] }), "openMatch('chess', 'g')", '.gm-board', BO],
  'four in a row': [state({ table: [boardGame('g', 'four')] }), "openMatch('table', 'g')", '.gm-grid-wrap', BO],
  'dots and boxes': [state({ table: [boardGame('g', 'dots')] }), "openMatch('table', 'g')", '.gm-dots', BO],
  'bluff dice': [state({ table: [diceGame('g')] }), "openMatch('table', 'g')", '.gm-table-card', GROUP],
  imposter: [state({ imposter: [imposter('g', { phase: 'clues', mode: 'typed', joined: true, role: 'player', word: 'Otter' })] }),
    "openMatch('imposter', 'g')", '.gm-stage-col', GROUP],
};

for (const size of SIZES) {
  test(`a game with its chat open at ${size.width}x${size.height}: nothing scrolls sideways, the board keeps a playable size in sight, and the chat shows whole`, async () => {
    const found = {};
    for (const [name, [st, open, boardSel, convo]] of Object.entries(GAMES)) {
      const snap = snapshot({ chats: chatRows() });
      snap.ext.media = MEDIA;
      const p = await openGames(browser, base, st, { viewport: size, snap, timezoneId: 'UTC', locale: 'en-GB', reducedMotion: 'reduce' });
      const bo = view(BO, talk('b', BO), { peer: peer({ id: BO, name: 'Bo', emoji: '🐼', color: 2 }), reachable: true, hops: 1,
        names: { [ME]: 'You', [BO]: '🐼 Bo' } });
      const group = view(GROUP, talk('g', BO), { peer: peer({ id: GROUP, name: 'Lunch crew', emoji: '👥', color: 0 }), reachable: true,
        names: { [ME]: 'You', [BO]: '🐼 Bo' }, group: { admin: BO, active: true, members: [peer({ id: ME, name: 'You' }), peer({ id: BO, name: 'Bo' })], reachable: 1 } });
      await chatsFor(p, { [BO]: bo, [GROUP]: group });
      await p.evaluate((png) => { window.mediaUrl = () => `data:image/png;base64,${png}`; }, TINY);
      await p.evaluate(open);
      await p.click('.gm-chat-pill');
      await p.waitForSelector('.gm-split #convo .convo-name');
      await p.waitForTimeout(50);
      await p.evaluate(`window.__measure = ${measure}`);
      const r = await p.evaluate((sel) => {
        const board = document.querySelector(sel).getBoundingClientRect();
        const chat = document.getElementById('convo').getBoundingClientRect();
        const banner = document.querySelector('.gm-banner');
        const nameEl = document.querySelector('#convo .convo-name');
        const pill = document.querySelector('.gm-chat-pill').getBoundingClientRect();
        const top = document.elementFromPoint(pill.left + pill.width / 2, pill.top + pill.height / 2);
        const inside = (b) => b.left >= 0 && b.top >= 0 && b.right <= innerWidth && b.bottom <= innerHeight;
        return { ...window.__measure(), inWindow: inside(board) && inside(chat), pill: !!top && !!top.closest('.gm-chat-pill'), board: Math.round(Math.min(board.width, board.height)),
          covered: board.right > chat.left && board.left < chat.right && board.bottom > chat.top && board.top < chat.bottom,
          banner: banner ? banner.scrollWidth <= banner.clientWidth : true,
          name: nameEl.textContent, nameWhole: nameEl.scrollWidth <= nameEl.clientWidth };
      }, boardSel);
      const faults = [];
      if (r.sideways.length) faults.push(`scrolls sideways: ${r.sideways.join('; ')}`);
      if (r.bubbles.length) faults.push(`bubbles cut: ${r.bubbles.join('; ')}`);
      if (r.board < PLAYABLE) faults.push(`board ${r.board} px`);
      if (!r.inWindow) faults.push('the board or the chat is out of the window');
      if (r.covered) faults.push('the chat covers the board');
      if (!r.pill) faults.push('the chat covers the Chat button that closes it');
      if (!r.banner) faults.push('banner cut');
      if (r.name !== (convo === BO ? 'Bo' : 'Lunch crew') || !r.nameWhole) faults.push(`chat name "${r.name}" ${r.nameWhole ? '' : 'cut'}`);
      const tools = await toolsInView(p);
      if (tools.length) faults.push(`tools cut: ${tools.join('; ')}`);
      if (faults.length) found[name] = faults;
      await done(p);
    }
    assert.deepEqual(found, {});
  });

  test(`a conversation with files and a photo at ${size.width}x${size.height}: nothing scrolls sideways, every bubble shows whole, and so does each message's tools`, async () => {
    const snap = snapshot({ chats: chatRows() });
    snap.ext.media = MEDIA;
    const p = await openPage(browser, base, snap, { viewport: size, timezoneId: 'UTC', locale: 'en-GB', reducedMotion: 'reduce' });
    const bea = PEOPLE.bea.id;
    await chatsFor(p, { [bea]: view(bea, talk('c', bea), { peer: peer(PEOPLE.bea), reachable: true, hops: 1 }) });
    await p.evaluate((png) => { window.mediaUrl = () => `data:image/png;base64,${png}`; }, TINY);
    await p.evaluate(async (id) => { await switchTab('chats'); await openChat(id); }, bea);
    await p.waitForSelector('#msgs .file-box');
    const r = await p.evaluate(measure);
    assert.deepEqual(r.sideways, []);
    assert.deepEqual(r.bubbles, []);
    assert.deepEqual(await toolsInView(p), []);
    await done(p);
  });
}

test('the folded rail keeps the unread counts as badges on the icons and says what the radio is doing', async () => {
  const rows = [...chatRows(), { ...chatRows()[4], id: 'f1f1f1f1f1f1f1f1', unread: 120 }];
  const cases = [
    [{}, 'On the air', true],
    [{ mesh_count: 3 }, '3 in reach', true],
    [{ me: { ...snapshot().me, visible: false } }, 'Ghost mode', true],
    [{ radio: 'Bluetooth is off' }, 'On the air', false],
  ];
  for (const width of [760, 1120]) {
    for (const [over, line, live] of cases) {
      const what = `${width} px, ${line}, ${live ? 'live' : 'off'}`;
      const p = await openPage(browser, base, snapshot({ chats: rows, ...over }), { viewport: { width, height: 700 }, reducedMotion: 'reduce' });
      await p.waitForSelector('#rail .rail-item');
      const r = await p.evaluate(() => {
        const seen = (e) => {
          if (!e) return null;
          const b = e.getBoundingClientRect();
          return b.width > 0 && b.height > 0 && getComputedStyle(e).visibility !== 'hidden' ? b : null;
        };
        const badge = (tab) => {
          const item = document.querySelector(`#rail [data-tab="${tab}"]`);
          const c = seen(item.querySelector('.count'));
          if (!c) return null;
          const i = item.getBoundingClientRect();
          const whole = c.left >= i.left - 0.5 && c.right <= i.right + 0.5 && c.top >= i.top - 0.5 && c.bottom <= i.bottom + 0.5;
          return `${item.querySelector('.count').textContent}${whole ? '' : ' outside its button'}`;
        };
        const radio = document.querySelector('#rail .radio');
        const shown = [...radio.querySelectorAll('b, span:not(.dot)')].filter((e) => seen(e)).map((e) => e.textContent);
        const wide = [...document.querySelectorAll('#rail *')].filter((e) => seen(e) && e.scrollWidth > e.clientWidth + 1).map((e) => e.className);
        return { chats: badge('chats'), here: badge('here'), radar: badge('radar'), shown, dot: !!seen(radio.querySelector('.dot')),
          live: radio.querySelector('.dot').classList.contains('live'), title: radio.title, wide,
          railRight: document.getElementById('rail').getBoundingClientRect().right,
          radioBox: radio.getBoundingClientRect().right };
      });
      assert.equal(r.chats, String(rows.reduce((n, c) => n + (c.id === '#here' ? 0 : c.unread), 0)), what);
      assert.equal(r.here, '1', what);
      assert.equal(r.radar, null, what);
      assert.ok(r.shown.includes(line), `${what}: ${JSON.stringify(r.shown)}`);
      assert.equal(r.dot, true, what);
      assert.equal(r.live, live, what);
      assert.match(r.title, live ? /Looking for people nearby/ : /Bluetooth is off/, what);
      assert.deepEqual(r.wide, [], what);
      assert.ok(r.radioBox <= r.railRight + 0.5, what);
      await done(p);
    }
  }
});
