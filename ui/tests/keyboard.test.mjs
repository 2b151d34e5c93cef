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
import { NOW, PEOPLE, GROUP, msg, view, chatRows, chatsFor, longChat } from './chats-data.mjs';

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
  // From the composer, Shift+Tab walks back to the newest message, whose tools
  // show; Enter goes into them and the arrows reach each one; the message
  // before it, a file, is one arrow up.
  await p.focus('#compose');
  for (let i = 0; i < 6 && !(await p.evaluate(() => document.activeElement.classList.contains('m'))); i++) await p.keyboard.press('Shift+Tab');
  const at = () => p.evaluate(() => {
    const el = document.activeElement;
    const m = el.closest('.m');
    const tools = m && m.querySelector('.tools');
    return m ? `${m.id} ${el === m ? '' : el.dataset.act} ${tools ? getComputedStyle(tools).opacity : ''}` : null;
  });
  assert.equal(await at(), 'm-K4  1');
  await p.keyboard.press('Enter');
  const reached = [await at()];
  for (let i = 0; i < 6; i++) {
    await p.keyboard.press('ArrowRight');
    reached.push(await at());
  }
  for (const act of ['delete', 'reply', 'react-pop']) assert.ok(reached.includes(`m-K4 ${act} 1`), `${act}: ${reached.join(', ')}`);
  await p.keyboard.press('Escape');
  await p.keyboard.press('ArrowUp');
  assert.equal(await at(), 'm-K3  1');
  await p.keyboard.press('Enter');
  assert.match(await at(), /^m-K3 [a-z-]+ 1$/);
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

// The long chat: 400 messages with quotes, a poll, stickers and media, the newest ones own.
async function longPage() {
  const p = await page();
  await chatsFor(p, { [BEA]: longChat() });
  await go.chat(p);
  return p;
}

const focused = (p) => p.evaluate(() => {
  const el = document.activeElement;
  const m = el.closest('.m');
  return el.id === 'compose' ? 'compose' : m ? (m === el ? m.id : `${m.id} ${el.dataset.act}`) : el.dataset.act || el.id || el.tagName;
});

test('a 400-message chat is crossed in a handful of Tab presses: the message list is one stop, on the newest message', async () => {
  const p = await longPage();
  assert.equal(await p.evaluate(() => document.querySelectorAll('#msgs .m').length), 400);
  await p.focus('.convo-head .convo-name');
  const path = [];
  for (let n = 1; n <= 2000; n++) {
    await p.keyboard.press('Tab');
    const at = await focused(p);
    if (path.length < 12) path.push(at);
    if (at === 'compose') {
      console.log(`Tab presses from the header to the composer in a 400-message chat: ${n}`);
      assert.ok(n <= 8, `${n} presses: ${path.join(', ')}`);
      break;
    }
    assert.ok(n < 2000, 'the composer was never reached');
  }
  assert.ok(path.includes('m-L419'), path.join(', '));
  // Back again: Shift+Tab from the composer stops once in the list, on the same message.
  const back = [];
  for (let i = 0; i < 4; i++) {
    await p.keyboard.press('Shift+Tab');
    back.push(await focused(p));
  }
  assert.equal(back.filter((x) => x.startsWith('m-')).length, 1, back.join(', '));
  assert.ok(back.includes('m-L419'), back.join(', '));
  await done(p);
});

test('arrow keys, Home and End move between messages; the focused one shows its tools and stays the list\'s stop through a redraw', async () => {
  const p = await longPage();
  await p.focus('#m-L419');
  const keys = [['ArrowUp', 'm-L418'], ['ArrowUp', 'm-L417'], ['ArrowDown', 'm-L418'], ['Home', 'm-L20'], ['ArrowUp', 'm-L20'],
    ['ArrowDown', 'm-L21'], ['End', 'm-L419'], ['ArrowDown', 'm-L419'], ['ArrowUp', 'm-L418']];
  const seen = [];
  for (const [key] of keys) {
    await p.keyboard.press(key);
    seen.push(await focused(p));
  }
  assert.deepEqual(seen, keys.map((k) => k[1]));
  const state = () => p.evaluate(() => ({
    stops: [...document.querySelectorAll('#msgs [tabindex="0"], #msgs button:not([tabindex="-1"])')].map((el) => el.id || el.outerHTML.slice(0, 60)),
    tools: getComputedStyle(document.querySelector('#m-L418 .tools')).opacity,
    other: getComputedStyle(document.querySelector('#m-L417 .tools')).opacity,
  }));
  assert.deepEqual(await state(), { stops: ['m-L418'], tools: '1', other: '0' });
  // A refresh redraws the list: the keyboard and the stop stay on the message.
  await p.evaluate(() => { window.__views[Object.keys(window.__views)[0]].messages.at(-1).body = 'Changed'; window.__host.emit(); });
  await p.waitForFunction(() => document.querySelector('#m-L419 .text') && document.querySelector('#m-L419 .text').textContent === 'Changed');
  assert.deepEqual([await focused(p), (await state()).stops], ['m-L418', ['m-L418']]);
  // Tab leaves for the composer and Shift+Tab comes back to the same message.
  await p.keyboard.press('Tab');
  assert.notEqual(await focused(p), 'm-L418');
  for (let i = 0; i < 6 && (await focused(p)) !== 'm-L418'; i++) await p.keyboard.press('Shift+Tab');
  assert.equal(await focused(p), 'm-L418');
  await done(p);
});

test('a focused message takes its actions: R replies, Delete asks, Enter goes into its tools, which arrows walk and Escape leaves', async () => {
  const p = await longPage();
  // R: reply mode, the keyboard in the composer.
  await p.focus('#m-L418');
  await p.keyboard.press('r');
  assert.deepEqual(await p.evaluate(() => [ui.reply, document.activeElement.id, document.querySelector('.mode-bar .mode-text').textContent,
    document.getElementById('compose').value]), ['L418', 'compose', 'Replying to 🐼 Bea: Line 418 from Bea', '']);
  await p.keyboard.press('Escape');
  // Delete on an own message: the confirmation with both choices; Escape gives the focus back.
  await p.focus('#m-L417');
  await p.keyboard.press('Delete');
  await p.waitForSelector('#sheet:not([hidden])');
  assert.deepEqual(await p.evaluate(() => [...document.querySelectorAll('#sheet button')].map((b) => b.textContent)),
    ['Cancel', 'Delete for everyone', 'Delete for me']);
  await p.keyboard.press('Escape');
  await p.waitForFunction(() => document.getElementById('sheet').hidden);
  assert.equal(await focused(p), 'm-L417');
  assert.equal(await p.evaluate(() => window.__host.count('delete')), 0);
  // Enter: into the tools; arrows go round them; Escape is back on the message.
  await p.keyboard.press('Enter');
  const walk = [await focused(p)];
  for (const key of ['ArrowRight', 'ArrowRight', 'ArrowRight', 'ArrowLeft', 'Home', 'End']) {
    await p.keyboard.press(key);
    walk.push(await focused(p));
  }
  const t = (a) => `m-L417 ${a}`;
  assert.deepEqual(walk, [t('react-pop'), t('reply'), t('delete'), t('react-pop'), t('delete'), t('react-pop'), t('delete')]);
  await p.keyboard.press('Home');
  await p.keyboard.press('Escape');
  assert.equal(await focused(p), 'm-L417');
  // The React tool's choices by arrows; Escape closes them and returns to the tool; Enter reacts.
  await p.keyboard.press('Enter');
  await p.keyboard.press('Enter');
  await p.waitForSelector('.react-pop');
  const pick = async () => p.evaluate(() => document.activeElement.closest('.react-pop') && document.activeElement.dataset.e);
  const emoji = [await pick()];
  for (const key of ['ArrowRight', 'ArrowRight', 'ArrowLeft', 'End', 'ArrowRight', 'Home', 'ArrowLeft']) {
    await p.keyboard.press(key);
    emoji.push(await pick());
  }
  assert.deepEqual(emoji, ['❤️', '👍', '😂', '👍', '🙏', '❤️', '❤️', '🙏']);
  await p.keyboard.press('Escape');
  assert.deepEqual([await p.evaluate(() => !!document.querySelector('.react-pop')), await focused(p)], [false, t('react-pop')]);
  await p.keyboard.press('Enter');
  await p.waitForSelector('.react-pop');
  await p.keyboard.press('ArrowRight');
  await p.keyboard.press('Enter');
  await p.waitForFunction(() => window.__host.count('react') === 1);
  assert.deepEqual(await p.evaluate(() => window.__host.calls.filter((c) => c.cmd === 'react').map((c) => c.args)), [{ id: 'L417', emoji: '👍' }]);
  // A message of someone else offers no edit, and Delete still asks first.
  await p.focus('#m-L418');
  await p.keyboard.press('Delete');
  await p.waitForSelector('#sheet:not([hidden])');
  assert.deepEqual(await p.evaluate(() => [...document.querySelectorAll('#sheet button')].map((b) => b.textContent)), ['Cancel', 'Delete for me']);
  await done(p);
});

test('menus by keyboard: arrows, Home and End move through the items, Escape closes and returns to the button', async () => {
  const p = await page();
  await go.chat(p);
  await p.focus('.convo-head [data-act="chat-menu"]');
  await p.keyboard.press('Enter');
  await p.waitForSelector('.pop-menu');
  const item = () => p.evaluate(() => (document.activeElement.closest('.pop-menu') ? document.activeElement.textContent : null));
  const labels = await p.evaluate(() => [...document.querySelectorAll('.pop-menu button')].map((b) => b.textContent));
  const seen = [await item()];
  for (const key of ['ArrowDown', 'ArrowDown', 'ArrowUp', 'End', 'ArrowDown', 'Home', 'ArrowUp']) {
    await p.keyboard.press(key);
    seen.push(await item());
  }
  const last = labels.length - 1;
  assert.deepEqual(seen, [0, 1, 2, 1, last, 0, 0, last].map((i) => labels[i]));
  assert.deepEqual(await p.evaluate(() => [document.querySelector('.pop-menu').getAttribute('role'),
    [...document.querySelectorAll('.pop-menu button')].every((b) => b.getAttribute('role') === 'menuitem')]), ['menu', true]);
  await p.keyboard.press('Escape');
  assert.deepEqual([await p.evaluate(() => !!document.querySelector('.pop-menu')), await focused(p)], [false, 'chat-menu']);
  await done(p);
});
