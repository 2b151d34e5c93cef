// The window by keyboard alone, in Chromium against the scripted stand-in:
// axe-core over the main screens and every sheet (names, roles, labels, no
// control inside another), and a Tab walk through each sheet that must reach
// every control, stay inside the sheet, show where the focus is and give the
// focus back when the sheet closes. Colour contrast is left to the pictures.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { serveUi, launch, snapshot, openPage, nearbyPeer } from './harness.mjs';
import { NOW, PEOPLE, GROUP, msg, view, chatRows, chatsFor } from './chats-data.mjs';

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
const people = ['Mira', 'Jonas', 'Lea'].map((n, i) => nearbyPeer((0x3000 + i).toString(16).padStart(16, '0'), n, i + 1, -50,
  { status: i ? '' : 'Here for the coffee', interests: ['coffee', 'music'] }));
const FRIENDS = ['Ann', 'Ben', 'Cat', 'Dan'].map((n, i) => ({ id: (0x5000 + i).toString(16).padStart(16, '0'), name: n, emoji: '🐼', color: i,
  blocked: false }));

async function page(over = {}, options = {}) {
  const snap = snapshot({ chats: chatRows(), nearby: people, mesh_count: people.length, ...over });
  snap.ext.media = { progress: { file0001: 0.4 }, done: ['photo0001'], gone: [] };
  const p = await openPage(browser, base, snap, { timezoneId: 'UTC', locale: 'en-GB', reducedMotion: 'reduce', ...options });
  const bea = view(BEA, [
    msg('K1', BEA, NOW - 4000, { body: 'Morning!' }),
    msg('K2', snap.id, NOW - 3000, { body: 'Hi Bea' }),
    msg('K3', BEA, NOW - 2000, { kind: 'file', body: JSON.stringify({ fid: 'file0001', name: 'map.pdf', size: 2048, sha: '0'.repeat(64), n: 2 }) }),
    msg('K4', BEA, NOW - 1000, { kind: 'image', body: JSON.stringify({ fid: 'photo0001', name: 'p.webp', size: 2048, sha: '0'.repeat(64), n: 2, w: 40, h: 30 }) }),
  ], { peer: { ...PEOPLE.bea, interests: ['coffee'], status: 'Out' }, reachable: true, safety: ['🐶', '🐱', '🐼', '🐸', '🐷', '🧲'] });
  await chatsFor(p, { [BEA]: bea });
  await p.evaluate((friends) => {
    const h = window.__host;
    h.answers.people = () => friends;
    h.answers.person = (a) => ({ ...(window.__views[a.id] || {}).peer, id: a.id, name: 'Bea', emoji: '🐼', color: 2, last_seen: 1 });
    for (const c of ['set_flag', 'block', 'clear_chat', 'leave_group', 'delete', 'set_timer', 'ext']) h.answers[c] = () => null;
  }, FRIENDS);
  return p;
}

async function done(p) {
  assert.deepEqual(p.errors, []);
  await p.context().close();
}

// axe-core's findings that a keyboard or screen-reader user would meet.
async function axeFindings(p) {
  if (!(await p.evaluate(() => !!window.axe))) await p.addScriptTag({ content: AXE });
  return p.evaluate(async () => {
    const r = await window.axe.run(document, {
      runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] },
      rules: { 'color-contrast': { enabled: false } },
    });
    return r.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
}

const go = {
  radar: async () => {},
  chat: (p) => p.evaluate(async (id) => { await switchTab('chats'); await openChat(id); }, BEA),
  group: (p) => p.evaluate(async (id) => { await switchTab('chats'); await openChat(id); }, GROUP),
  here: (p) => p.evaluate(() => switchTab('here')),
  board: (p) => p.evaluate(() => { ui.here = 'board'; return switchTab('here'); }),
  games: (p) => p.evaluate(() => switchTab('games')),
  profile: (p) => p.evaluate(() => switchTab('profile')),
  settings: (p) => p.evaluate(() => switchTab('settings')),
  privacy: (p) => p.evaluate(async () => { await switchTab('settings'); await openSettings('privacy'); }),
  appearance: (p) => p.evaluate(async () => { await switchTab('settings'); await openSettings('appearance'); }),
  about: (p) => p.evaluate(async () => { await switchTab('settings'); await openSettings('about'); }),
};

for (const [width, height] of [[1120, 760], [800, 700]]) {
  test(`axe finds nothing on the main screens at ${width}x${height}`, async () => {
    const found = {};
    for (const [name, show] of Object.entries(go)) {
      const p = await page({}, { viewport: { width, height } });
      await show(p);
      await p.waitForTimeout(50);
      const v = await axeFindings(p);
      if (v.length) found[name] = v;
      await done(p);
    }
    const p = await page({ onboarded: false }, { viewport: { width, height } });
    const v = await axeFindings(p);
    if (v.length) found.welcome = v;
    await done(p);
    assert.deepEqual(found, {});
  });
}

// Each sheet: how it opens, and the controls a Tab walk must find in it.
const SHEETS = {
  person: { open: (p) => p.evaluate((id) => openPerson(id), BEA), min: 5 },
  timer: { pre: go.chat, open: (p) => p.evaluate((id) => openTimer(id), BEA), min: 6 },
  'delete message': { pre: go.chat, open: (p) => p.evaluate(() => askDelete('K2')), min: 3 },
  'erase everything': { open: (p) => p.evaluate(() => askWipe()), min: 2 },
  'new group': { open: (p) => p.evaluate(async () => { await loadPeople(); startGroupForm('new'); groupSheet('new'); }), min: 30 },
  members: { pre: go.group, open: (p) => p.evaluate(() => membersSheet()), min: 1 },
  poll: { pre: go.chat, open: (p) => p.evaluate((id) => { ui.poll = { convo: id, q: '', o: ['', ''] }; drawPoll(); }, BEA), min: 5 },
  'board post': { pre: go.board, open: (p) => p.evaluate(() => EXT_ACTIONS['board-new']()), min: 8 },
  'photo viewer': { pre: go.chat, open: (p) => p.evaluate(() => openViewer('photo0001')), min: 3 },
};

// The controls the keyboard can reach in a part of the page, found apart
// from the page's own notion of them.
const reachable = (sel) => [...document.querySelector(sel).querySelectorAll('button, input, select, textarea, [href], [tabindex]')]
  .filter((el) => !el.disabled && el.tabIndex >= 0 && el.getClientRects().length && getComputedStyle(el).visibility !== 'hidden');

// Whether the focus shows: the element's surroundings look different focused and not.
async function focusShows(p) {
  const box = await p.evaluate(() => {
    const r = document.activeElement.getBoundingClientRect();
    return { x: Math.max(0, r.left - 6), y: Math.max(0, r.top - 6), width: r.width + 12, height: r.height + 12 };
  });
  const clip = { ...box, width: Math.min(box.width, 1120 - box.x), height: Math.min(box.height, 760 - box.y) };
  const on = await p.screenshot({ clip });
  await p.evaluate(() => { window.__blurred = document.activeElement; document.activeElement.blur(); });
  const off = await p.screenshot({ clip });
  await p.evaluate(() => window.__blurred.focus());
  return !on.equals(off);
}

for (const [name, sheet] of Object.entries(SHEETS)) {
  test(`the ${name} sheet by keyboard: focus moves in, Tab reaches every control with a name and a visible focus, stays inside, and Escape gives it back`, async () => {
    const p = await page();
    if (sheet.pre) await sheet.pre(p);
    // The opener: a control the keyboard was on.
    await p.focus('#rail [data-tab="radar"]');
    await sheet.open(p);
    const layer = name === 'photo viewer' ? '#viewer' : '#sheet';
    await p.waitForSelector(`${layer}:not([hidden])`);
    await p.waitForTimeout(50);
    assert.deepEqual(await axeFindings(p), [], 'axe');
    const list = (sel) => p.evaluate(`(${reachable})(${JSON.stringify(sel)}).indexOf(document.activeElement)`);
    const controls = await p.evaluate(`(${reachable})(${JSON.stringify(layer)}).length`);
    assert.ok(controls >= sheet.min, `${controls} controls`);
    assert.equal(await p.evaluate((sel) => document.querySelector(sel).contains(document.activeElement), layer), true, 'focus moved in');
    const seen = [];
    for (let i = 0; i < controls; i++) {
      const at = await p.evaluate((sel) => {
        const el = document.activeElement;
        return { inside: document.querySelector(sel).contains(el),
          name: (() => {
            window.axe.setup(document);
            try { return window.axe.commons.text.accessibleText(el).trim(); } finally { window.axe.teardown(); }
          })() || el.getAttribute('placeholder') || '', what: el.outerHTML.slice(0, 90) };
      }, layer);
      at.index = await list(layer);
      assert.ok(at.inside, `Tab left the sheet at ${at.what}`);
      assert.ok(at.name, `no name: ${at.what}`);
      assert.ok(await focusShows(p), `no visible focus: ${at.what}`);
      seen.push(at.index);
      await p.keyboard.press('Tab');
    }
    assert.deepEqual([...new Set(seen)].sort((a, b) => a - b), [...Array(controls).keys()], 'every control once');
    // Round again from the last one, and back with Shift+Tab.
    assert.equal(await list(layer), seen[0]);
    await p.keyboard.press('Shift+Tab');
    assert.equal(await p.evaluate((sel) => document.querySelector(sel).contains(document.activeElement), layer), true);
    // Nothing behind the sheet takes the keyboard while it is open.
    assert.equal(await p.evaluate(() => document.getElementById('app').inert), true);
    await p.keyboard.press('Escape');
    await p.waitForFunction(() => !document.getElementById('viewer') && document.getElementById('sheet').hidden);
    assert.equal(await p.evaluate(() => document.activeElement.dataset.tab), 'radar', 'focus came back');
    assert.equal(await p.evaluate(() => document.getElementById('app').inert), false);
    await done(p);
  });
}

test('the chat list and a conversation by keyboard: rows, their More button and each message\'s tools show when reached', async () => {
  const p = await page();
  await go.chat(p);
  await p.focus(`.row[data-id="${PEOPLE.cyd.id}"] .row-open`);
  const hidden = await p.evaluate((id) => getComputedStyle(document.querySelector(`.row[data-id="${id}"] .row-more`)).opacity, PEOPLE.dev.id);
  await p.keyboard.press('Tab');
  const more = await p.evaluate(() => ({ act: document.activeElement.dataset.act, opacity: getComputedStyle(document.activeElement).opacity,
    name: document.activeElement.getAttribute('aria-label') }));
  assert.deepEqual([hidden, more], ['0', { act: 'row-menu', opacity: '1', name: 'More for Cyd' }]);
  // The More button opens its menu with the focus in it; Escape returns to the button.
  await p.keyboard.press('Enter');
  await p.waitForSelector('.pop-menu');
  assert.equal(await p.evaluate(() => !!document.activeElement.closest('.pop-menu')), true);
  await p.keyboard.press('Escape');
  assert.equal(await p.evaluate(() => document.activeElement.dataset.act), 'row-menu');
  // Enter on a row opens its chat.
  await p.focus(`.row[data-id="${GROUP}"] .row-open`);
  await p.keyboard.press('Enter');
  await p.waitForFunction((id) => ui.chat === id, GROUP);
  await go.chat(p);
  // From the composer, Shift+Tab walks back into the newest message's tools, which show.
  await p.focus('#compose');
  const back = [];
  for (let i = 0; i < 12; i++) {
    await p.keyboard.press('Shift+Tab');
    back.push(await p.evaluate(() => {
      const el = document.activeElement;
      const tools = el.closest('.tools');
      return tools ? `${el.closest('.m').id} ${el.dataset.act} ${getComputedStyle(tools).opacity}` : null;
    }));
  }
  const reached = back.filter(Boolean);
  for (const act of ['delete', 'reply', 'react-pop']) assert.ok(reached.includes(`m-K4 ${act} 1`), `${act}: ${reached.join(', ')}`);
  assert.ok(reached.some((x) => x.startsWith('m-K3 ')), reached.join(', '));
  await done(p);
});

test('a refresh that redraws the screen keeps the keyboard on the same control', async () => {
  const p = await page();
  await go.chat(p);
  await p.focus(`.row[data-id="${PEOPLE.cyd.id}"] .row-more`);
  await p.evaluate(() => {
    const h = window.__host;
    h.snap.chats = h.snap.chats.map((c) => (c.name === 'Cyd' ? { ...c, snippet: 'A new line', unread: 4 } : c));
    h.emit();
  });
  await p.waitForFunction(() => document.body.textContent.includes('A new line'));
  assert.deepEqual(await p.evaluate(() => [document.activeElement.dataset.act, document.activeElement.dataset.id]),
    ['row-menu', PEOPLE.cyd.id]);
  // A rail button keeps it too, after its count changed.
  await p.focus('#rail [data-tab="here"]');
  await p.evaluate(() => { const h = window.__host; h.snap.chats = h.snap.chats.map((c) => (c.id === '#here' ? { ...c, unread: 7 } : c)); h.emit(); });
  await p.waitForFunction(() => document.querySelector('#rail [data-tab="here"]').getAttribute('aria-label') === 'Here 7');
  assert.equal(await p.evaluate(() => document.activeElement.dataset.tab), 'here');
  await done(p);
});

test('in a narrow window the rail\'s icon buttons keep their names, counts and a tooltip', async () => {
  const p = await page({}, { viewport: { width: 800, height: 700 } });
  const rows = chatRows();
  const unread = (here) => rows.filter((c) => (c.id === '#here') === here).reduce((n, c) => n + c.unread, 0);
  const rail = await p.evaluate(() => [...document.querySelectorAll('#rail button')].map((b) => [
    getComputedStyle(b.querySelector('.label')).display, b.getAttribute('aria-label'), b.title]));
  assert.deepEqual(rail, [['none', 'Radar', 'Radar'], ['none', `Chats ${unread(false)}`, 'Chats'], ['none', `Here ${unread(true)}`, 'Here'],
    ['none', 'Games', 'Games']]);
  assert.deepEqual(await axeFindings(p), []);
  await done(p);
});
