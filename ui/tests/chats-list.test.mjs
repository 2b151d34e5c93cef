// The Chats tab's list column and search, and the Here tab's switch, in
// Chromium against the scripted stand-in, with the page's clock held still.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveUi, launch, snapshot, openPage } from './harness.mjs';
import { NOW, PEOPLE, GROUP, row, chatRows, chatsFor } from './chats-data.mjs';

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

async function chatsPage(chats = chatRows(), over = {}) {
  const page = await openPage(browser, base, snapshot({ chats, ...over }), { clock: NOW - 60000, timezoneId: 'UTC', locale: 'en-GB' });
  await page.clock.pauseAt(NOW);
  await chatsFor(page);
  await page.evaluate(() => switchTab('chats'));
  return page;
}

async function done(page) {
  assert.deepEqual(page.errors, []);
  await page.context().close();
}

// What the list column shows, top to bottom, as short lines.
function listLines(page) {
  return page.evaluate(() => Array.from(document.querySelectorAll('.list .scroll > *')).map((el) => {
    if (el.classList.contains('section-title')) return '# ' + el.textContent;
    if (el.classList.contains('row')) return el.dataset.id;
    if (el.classList.contains('archived-head')) return el.textContent + (el.classList.contains('open') ? ' open' : '');
    if (el.classList.contains('empty')) return Array.from(el.children).map((c) => c.textContent || c.getAttribute('src')).join(' | ');
    return el.className;
  }));
}

function kindBadges(page) {
  return page.evaluate(() => Array.from(document.querySelectorAll('.seg.kind button')).map((b) =>
    [b.dataset.v, b.querySelector('.badge') ? b.querySelector('.badge').textContent : null, b.classList.contains('on')]));
}

test('requests come first under their title, the room never shows, and the kind badges count unarchived unread only', async () => {
  const page = await chatsPage();
  assert.deepEqual(await listLines(page), [
    '# Message requests', PEOPLE.dev.id, '# Chats', PEOPLE.bea.id, GROUP, PEOPLE.cyd.id, 'Archived (1)',
  ]);
  // Eli's 2 unread are archived; the room's 1 is not a chat.
  assert.deepEqual(await kindBadges(page), [['all', '6', true], ['people', '4', false], ['groups', '2', false]]);
  await page.click('[data-act="chat-kind"][data-v="groups"]');
  assert.deepEqual(await listLines(page), [GROUP]);
  await page.click('[data-act="chat-kind"][data-v="people"]');
  assert.deepEqual(await listLines(page), ['# Message requests', PEOPLE.dev.id, '# Chats', PEOPLE.bea.id, PEOPLE.cyd.id, 'Archived (1)']);
  await done(page);
});

test('archived chats: counted in the toggle, listed only while it is open, requests among them in snapshot order', async () => {
  const chats = [
    row('#here', { unread: 5 }),
    row('p1', { archived: true, unread: 2 }),
    row('p2', { unread: 3 }),
    row('p3', { archived: true, request: true }),
    row('p4', {}),
  ];
  const page = await chatsPage(chats);
  assert.deepEqual(await kindBadges(page), [['all', '3', true], ['people', '3', false], ['groups', null, false]]);
  assert.deepEqual(await listLines(page), ['p2', 'p4', 'Archived (2)']);
  await page.click('[data-act="toggle-archived"]');
  assert.deepEqual(await listLines(page), ['p2', 'p4', 'Archived (2) open', 'p1', 'p3']);
  await page.click('[data-act="toggle-archived"]');
  assert.deepEqual(await listLines(page), ['p2', 'p4', 'Archived (2)']);
  await done(page);
});

test('empty lists say so, by kind, and an all-archived kind still offers its toggle', async () => {
  const page = await chatsPage([row('#here', {})]);
  assert.deepEqual(await listLines(page), ['assets/sor/sor_coffee.webp | No chats yet | Say hi to someone on the radar.']);
  await page.evaluate((g) => { S.chats.push({ ...S.chats[0], id: g, group: true, archived: true }); }, GROUP);
  await page.click('[data-act="chat-kind"][data-v="groups"]');
  assert.deepEqual(await listLines(page), [
    'assets/sor/sor_party.webp | No groups yet | Start one with the people button above.', 'Archived (1)',
  ]);
  await done(page);
});

test('a row: marked when open, pin, live dot, own delivery tick, unread badge, and "More" opens no chat', async () => {
  const page = await chatsPage();
  await page.click(`.row[data-id="${PEOPLE.bea.id}"]`);
  const r = await page.evaluate((ids) => {
    const q = (id) => document.querySelector(`.list .row[data-id="${id}"]`);
    const bea = q(ids.bea);
    const cyd = q(ids.cyd);
    return {
      on: Array.from(document.querySelectorAll('.list .row.on')).map((e) => e.dataset.id),
      name: bea.querySelector('.top b').textContent,
      pin: !!bea.querySelector('.top .i[data-icon$="Pin.webp"]'),
      live: bea.querySelector('.av').classList.contains('live'),
      tick: bea.querySelector('.second .tick').className,
      cydTick: !!cyd.querySelector('.tick'),
      cydBadge: cyd.querySelector('.second .badge').textContent,
      beaBadge: !!bea.querySelector('.second .badge'),
      cydTime: cyd.querySelector('.time').textContent,
    };
  }, { bea: PEOPLE.bea.id, cyd: PEOPLE.cyd.id });
  assert.deepEqual(r, { on: [PEOPLE.bea.id], name: 'Bea', pin: true, live: true, tick: 'i ic-CheckCheck sm tick read',
    cydTick: false, cydBadge: '3', beaBadge: false, cydTime: 'Yesterday' });
  await page.hover(`.row[data-id="${PEOPLE.cyd.id}"]`);
  await page.click(`.row[data-id="${PEOPLE.cyd.id}"] .row-more`);
  assert.equal(await page.evaluate(() => ui.chat), PEOPLE.bea.id);
  await done(page);
});

test('search: one letter between blanks sends nothing; two letters one call 160 ms after the last key, blanks as typed', async () => {
  const page = await chatsPage();
  await page.evaluate(() => { window.__host.answers.search = () => ({ people: [], messages: [] }); });
  await page.focus('#search');
  await page.keyboard.type(' a ');
  await page.clock.runFor(1000);
  assert.equal(await page.evaluate(() => window.__host.count('search')), 0);
  assert.equal(await page.evaluate(() => !!document.querySelector('.seg.kind')), true);
  await page.keyboard.press('Backspace');
  await page.keyboard.type('b ');
  await page.clock.runFor(159);
  assert.equal(await page.evaluate(() => window.__host.count('search')), 0);
  await page.clock.runFor(1);
  const calls = await page.evaluate(() => window.__host.calls.filter((c) => c.cmd === 'search').map((c) => c.args));
  assert.deepEqual(calls, [{ q: ' ab ' }]);
  // The field kept the focus and the caret through the redraw.
  assert.deepEqual(await page.evaluate(() => [document.activeElement.id, document.activeElement.selectionStart]), ['search', 4]);
  assert.equal(await page.evaluate(() => !!document.querySelector('.seg.kind')), false);
  assert.deepEqual(await page.evaluate(() => document.querySelector('.list .scroll').innerText.split('\n')),
    ['Nothing found', 'Try another name or word.']);
  await done(page);
});

test('search results mark the query in the text\'s own case, every occurrence, markup shown as text', async () => {
  const page = await chatsPage();
  await page.evaluate((p) => {
    window.__host.answers.search = () => ({
      people: [{ ...p, name: 'Abby', status: 'likes <b>tea</b>' }],
      messages: [
        { convo: p.id, name: 'Bea', emoji: '🐼', color: 2, id: 'L300', body: 'xABaby <b> abab', ts: Date.now() - 3600000 },
      ],
    });
  }, { ...PEOPLE.bea });
  await page.fill('#search', 'AB');
  await page.clock.runFor(160);
  const r = await page.evaluate(() => ({
    titles: Array.from(document.querySelectorAll('.list .section-title')).map((e) => e.textContent),
    person: document.querySelector('.list .person b').innerHTML,
    status: document.querySelector('.list .person .sub').textContent,
    hit: document.querySelector('.list .hit .snippet').innerHTML,
    hitText: document.querySelector('.list .hit .snippet').textContent,
    name: document.querySelector('.list .hit .top b').innerHTML,
  }));
  assert.deepEqual(r, {
    titles: ['People', 'Messages'],
    person: '<mark>Ab</mark>by',
    status: 'likes <b>tea</b>',
    hit: 'x<mark>AB</mark><mark>ab</mark>y &lt;b&gt; <mark>ab</mark><mark>ab</mark>',
    hitText: 'xABaby <b> abab',
    name: 'Bea',
  });
  await done(page);
});

test('highlight keeps its marks on the right letters when lower case changes a length', async () => {
  const page = await chatsPage();
  const cases = [
    ['Gabby', 'AB', 'G<mark>ab</mark>by'],
    ['aaaa', 'aa', '<mark>aa</mark><mark>aa</mark>'],
    ['İİ ab', 'ab', 'İİ <mark>ab</mark>'],
    ['xİy İ', 'İ', 'x<mark>İ</mark>y <mark>İ</mark>'],
    ['ΣΑΣ σας', 'σ', '<mark>Σ</mark>Α<mark>Σ</mark> <mark>σ</mark>ας'],
    ['a<b>&', '', 'a&lt;b&gt;&amp;'],
    ['"<x>"', '<X', '&quot;<mark>&lt;x</mark>&gt;&quot;'],
  ];
  const got = await page.evaluate((cs) => cs.map((c) => highlight(c[0], c[1])), cases);
  assert.deepEqual(got, cases.map((c) => c[2]));
  await done(page);
});

test('a message hit opens its chat and 60 ms later puts the message in the middle of the list', async () => {
  const page = await chatsPage();
  await page.evaluate((id) => {
    window.__host.answers.search = () => ({ people: [],
      messages: [{ convo: id, name: 'Bea', emoji: '🐼', color: 2, id: 'L200', body: 'Line 200 from Bea', ts: Date.now() - 86400000 }] });
  }, PEOPLE.bea.id);
  await page.fill('#search', 'line 200');
  await page.clock.runFor(160);
  await page.click('.list .hit');
  const offset = () => page.evaluate(() => {
    const list = document.getElementById('msgs').getBoundingClientRect();
    const m = document.getElementById('m-L200').getBoundingClientRect();
    return Math.round((m.top + m.height / 2) - (list.top + list.height / 2));
  });
  assert.equal(await page.evaluate(() => ui.chat), PEOPLE.bea.id);
  assert.ok(Math.abs(await offset()) > 100, 'not yet scrolled');
  await page.clock.runFor(60);
  assert.ok(Math.abs(await offset()) <= 2, `centred: ${await offset()}`);
  // The query and its results stay.
  assert.equal(await page.evaluate(() => [document.getElementById('search').value, !!document.querySelector('.list .hit')].join()),
    'line 200,true');
  await done(page);
});

test('a hit in the room opens the room on the Here tab even when the Board was shown last', async () => {
  const page = await chatsPage();
  await page.evaluate(() => {
    window.__host.answers.search = () => ({ people: [],
      messages: [{ convo: '#here', name: 'Here', emoji: '📍', color: 0, id: 'H2', body: 'Table by the window has one', ts: Date.now() - 1800000 }] });
    ui.here = 'board';
  });
  await page.fill('#search', 'window');
  await page.clock.runFor(160);
  await page.click('.list .hit');
  await page.clock.runFor(60);
  const r = await page.evaluate(() => ({ tab: ui.tab, here: ui.here, chat: ui.chat, msg: !!document.getElementById('m-H2'),
    lit: document.querySelector('.here-switch .on').dataset.v }));
  assert.deepEqual(r, { tab: 'here', here: 'room', chat: '#here', msg: true, lit: 'room' });
  await done(page);
});

test('the Here switch: Room loads the room, Board draws the board hook\'s page without a command', async () => {
  const page = await chatsPage();
  await page.evaluate(() => { window.boardBody = () => '<p class="bb">board here</p>'; });
  await page.click('[data-act="tab"][data-tab="here"]');
  assert.equal(await page.evaluate(() => document.querySelector('#convo .who').textContent), 'Here');
  await page.evaluate(() => { window.__host.calls = []; });
  await page.click('[data-act="here-tab"][data-v="board"]');
  const board = await page.evaluate(() => ({
    calls: window.__host.calls.length,
    board: document.querySelector('#board.convo.board-page .bb').textContent,
    img: document.querySelector('.here-switch .on img').getAttribute('src'),
    convo: !!document.getElementById('convo'),
  }));
  assert.deepEqual(board, { calls: 0, board: 'board here', img: 'assets/glyph/Board_blue.webp', convo: false });
  await page.click('[data-act="here-tab"][data-v="room"]');
  const room = await page.evaluate(() => ({
    calls: window.__host.calls.map((c) => c.cmd + ' ' + c.args.id),
    who: document.querySelector('#convo .who').textContent,
  }));
  assert.deepEqual(room, { calls: ['chat #here'], who: 'Here' });
  await done(page);
});
