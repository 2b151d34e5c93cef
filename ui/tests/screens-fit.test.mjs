// What each screen shows at the sizes people use, measured in Chromium
// against the scripted stand-in: nothing cut off or covered that must be
// read, nothing squashed, nothing scrolling sideways, and screens that say
// what they are doing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveUi, launch, snapshot, openPage, nearbyPeer } from './harness.mjs';
import { NOW, PEOPLE, GROUP, chatRows, chatsFor, groupChat } from './chats-data.mjs';
import { openGames } from './games-standin.mjs';
import { BO, state, chess, replay } from './games-data.mjs';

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

const BEA = PEOPLE.bea.id;
const FRIENDS = ['Ann', 'Ben', 'Cat', 'Dan', 'Eve', 'Fay'].map((n, i) => ({ id: (0x5000 + i).toString(16).padStart(16, '0'), name: n,
  emoji: '🐼', color: i, blocked: false }));

async function chats(size, over = {}) {
  const p = await openPage(browser, base, snapshot({ chats: chatRows(), ...over }),
    { viewport: size, timezoneId: 'UTC', locale: 'en-GB', reducedMotion: 'reduce' });
  await chatsFor(p);
  await p.evaluate((friends) => { window.__host.answers.people = () => friends; }, FRIENDS);
  return p;
}

const overflows = (p, sel) => p.$$eval(sel, (l) => l.filter((e) => e.scrollWidth > e.clientWidth + 1).map((e) => e.textContent));

test('the radar list shows every distance whole at the window\'s widths, status or not', async () => {
  const near = [
    nearbyPeer('1000000000000001', 'Mira', 1, -50, { status: 'Here for the coffee and the talks after lunch' }),
    nearbyPeer('1000000000000002', 'Jonas', 2, -60),
    nearbyPeer('1000000000000003', 'Lea', 1, -80, { status: 'Deadline at 5' }),
    nearbyPeer('1000000000000004', 'A very long name for a person nearby', 3, -60),
  ];
  for (const width of [1120, 981, 980, 760]) {
    const p = await openPage(browser, base, snapshot({ nearby: near, mesh_count: 4 }), { viewport: { width, height: 760 } });
    assert.deepEqual(await p.$$eval('.near-row .prox', (l) => l.map((e) => e.textContent)),
      ['Right here', '2 hops away', 'A bit further', '3 hops away']);
    // Whole, with a quarter of its width to spare: the window's engine draws
    // the same font a little wider than Chromium does.
    assert.deepEqual(await overflows(p, '.near-row .prox'), [], `width ${width}`);
    assert.deepEqual(await p.$$eval('.near-row .prox', (l) => l.filter((e) => {
      const r = document.createRange();
      r.selectNodeContents(e);
      const text = r.getBoundingClientRect();
      return e.closest('.who').getBoundingClientRect().right - text.right < text.width / 4;
    }).map((e) => e.textContent)), [], `width ${width}`);
    await done(p);
  }
});

test('the empty "Around you" card fits without a scrollbar, down to a 700 px tall window', async () => {
  for (const height of [760, 700]) {
    const p = await openPage(browser, base, snapshot(), { viewport: { width: 1120, height } });
    const r = await p.$eval('.around .people', (e) => ({ scroll: e.scrollHeight, client: e.clientHeight,
      title: e.querySelector('.near-empty b').getBoundingClientRect().bottom <= e.getBoundingClientRect().bottom }));
    assert.ok(r.scroll <= r.client, `height ${height}: ${JSON.stringify(r)}`);
    assert.equal(r.title, true);
    await done(p);
  }
});

test('a row\'s More button under the pointer leaves the time in view', async () => {
  const p = await chats({ width: 1120, height: 760 });
  await p.click('#rail [data-tab=chats]');
  for (const id of [PEOPLE.cyd.id, GROUP]) {
    await p.hover(`.row[data-id="${id}"]`);
    const r = await p.evaluate((rid) => {
      const row = document.querySelector(`.row[data-id="${rid}"]`);
      const t = row.querySelector('.time').getBoundingClientRect();
      const m = row.querySelector('.row-more').getBoundingClientRect();
      return { apart: t.right <= m.left, more: getComputedStyle(row.querySelector('.row-more')).opacity, time: row.querySelector('.time').textContent };
    }, id);
    assert.equal(r.more, '1');
    assert.ok(r.time);
    assert.equal(r.apart, true, `${id}: the time sits under the More button`);
  }
  await done(p);
});

test('at the narrow widths the chat filters fit the list, the header keeps one line, and the conversation never narrows as the window widens', async () => {
  const widths = [760, 860, 979, 980, 981, 1000, 1120, 1280];
  const convo = [];
  for (const width of widths) {
    const p = await chats({ width, height: 700 });
    await p.evaluate((id) => { switchTab('chats'); return openChat(id); }, PEOPLE.cyd.id);
    await p.waitForSelector('.convo-head .sub');
    const r = await p.evaluate(() => {
      const list = document.querySelector('.chats .list').getBoundingClientRect();
      const sub = document.querySelector('.convo-head .who-col > .sub');
      return {
        filters: [...document.querySelectorAll('.seg.kind button')].filter((b) => b.getBoundingClientRect().right > list.right - 4)
          .map((b) => b.textContent),
        cut: [...document.querySelectorAll('.seg.kind button')].filter((b) => b.scrollWidth > b.clientWidth + 1).map((b) => b.textContent),
        sub: sub.textContent,
        lines: Math.round(sub.getBoundingClientRect().height / parseFloat(getComputedStyle(sub).lineHeight)),
        convo: document.getElementById('convo').getBoundingClientRect().width,
      };
    });
    assert.deepEqual(r.filters, [], `width ${width}`);
    assert.deepEqual(r.cut, [], `width ${width}`);
    assert.equal(r.sub, 'Not in range: messages wait and send when you meet');
    assert.equal(r.lines, 1, `width ${width}`);
    convo.push(r.convo);
    await done(p);
  }
  for (let i = 1; i < widths.length; i++) {
    assert.ok(convo[i] >= convo[i - 1], `the conversation narrows from ${widths[i - 1]} px (${convo[i - 1]}) to ${widths[i]} px (${convo[i]})`);
  }
});

test('the emoji and sticker picker never scrolls sideways, down to its narrowest', async () => {
  for (const [width, picker] of [[760, null], [980, null], [760, 300], [760, 260]]) {
    const p = await chats({ width, height: 700 });
    await p.evaluate((id) => { switchTab('chats'); return openChat(id); }, BEA);
    await p.click('[data-act="stickers"]');
    for (const tab of ['emoji', 'stickers']) {
      await p.click(`#picker [data-act="pick-tab"][data-v="${tab}"]`);
      // A narrower conversation pane (or a window's own scrollbar) leaves the picker less room.
      if (picker) await p.evaluate((w) => { document.getElementById('picker').style.width = w + 'px'; }, picker);
      const r = await p.$eval('#picker .picker-body', (b) => ({ scroll: b.scrollWidth, client: b.clientWidth, count: b.querySelectorAll('button').length }));
      assert.ok(r.count > 10, tab);
      assert.ok(r.scroll <= r.client, `${tab} at ${width} (${picker}): ${JSON.stringify(r)}`);
    }
    await done(p);
  }
});

test('in a group one has left the picker stays shut, and a sticker still chosen says why it went nowhere', async () => {
  const left = groupChat({ group: { ...groupChat().group, active: false } });
  const p = await chats({ width: 1120, height: 760 });
  await chatsFor(p, { [GROUP]: left });
  await p.evaluate(async (id) => { ui.stickers = true; await switchTab('chats'); await openChat(id); }, GROUP);
  assert.deepEqual(await p.evaluate(() => ({ picker: !!document.getElementById('picker'),
    button: document.querySelector('[data-act="stickers"]').disabled })), { picker: false, button: true });
  await p.evaluate(() => ACTIONS.stickers());
  assert.equal(await p.evaluate(() => !!document.getElementById('picker')), false);
  await p.evaluate(() => {
    const b = document.createElement('button');
    b.dataset.act = 'sticker';
    b.dataset.pose = 'hi';
    b.dataset.emoji = '👋';
    document.body.appendChild(b);
    b.click();
    b.remove();
  });
  await p.waitForFunction(() => !document.getElementById('toast').hidden);
  assert.equal(await p.textContent('#toast'), 'You left this group');
  assert.equal(await p.evaluate(() => window.__host.count('send')), 0);
  await done(p);
});

test('sheets in a short window scroll inside their card and keep every field and button at its full size', async () => {
  const opens = {
    'new group': [700, (p) => p.evaluate(async () => { await loadPeople(); startGroupForm('new'); groupSheet('new'); })],
    poll: [520, (p) => p.evaluate(async (id) => {
      await switchTab('chats');
      await openChat(id);
      ui.poll = { convo: id, q: '', o: ['', '', '', '', '', ''] };
      drawPoll();
    }, BEA)],
  };
  for (const [name, [height, open]] of Object.entries(opens)) {
    const p = await chats({ width: 760, height });
    await open(p);
    const r = await p.evaluate(() => {
      const card = document.querySelector('#sheet .sheet-card');
      const parts = [...card.querySelectorAll('input, button.btn, .pick-list, textarea')];
      const short = parts.map((e) => e.getBoundingClientRect().height);
      const scrolls = card.scrollHeight > card.clientHeight;
      // The same sheet with all the room it wants.
      card.style.maxHeight = 'none';
      document.getElementById('sheet').style.alignItems = 'start';
      const tall = parts.map((e) => e.getBoundingClientRect().height);
      return { scrolls, squashed: parts.filter((e, i) => short[i] < tall[i] - 0.5).map((e) => `${e.outerHTML.slice(0, 60)} ${short[parts.indexOf(e)]}`),
        within: card.getBoundingClientRect().height <= innerHeight };
    });
    assert.deepEqual(r.squashed, [], name);
    assert.equal(r.scrolls, true, `${name} scrolls inside`);
    await done(p);
  }
});

test('picked people in the group sheet read as picked: a tinted row, a filled check and the pressed state', async () => {
  const p = await chats({ width: 1120, height: 760 });
  await p.evaluate(async () => { await loadPeople(); startGroupForm('new'); groupSheet('new'); });
  await p.click('.pick >> nth=1');
  const r = await p.$$eval('.pick', (l) => l.slice(0, 2).map((b) => [b.getAttribute('aria-pressed'), getComputedStyle(b).backgroundColor,
    getComputedStyle(b.querySelector('.pick-check')).backgroundColor]));
  assert.deepEqual(r.map((x) => x[0]), ['false', 'true']);
  assert.notEqual(r[1][1], r[0][1], 'row tint');
  assert.notEqual(r[1][2], r[0][2], 'check fill');
  assert.equal(r[0][2], 'rgba(0, 0, 0, 0)');
  await done(p);
});

test('a badge result shows in view, even when the card sits below the fold', async () => {
  const p = await openPage(browser, base, snapshot(), { viewport: { width: 980, height: 600 } });
  await p.evaluate(() => {
    window.__host.answers.ext = (a) => (a.action === 'import' ? { ok: false, msg: 'That credential was not signed by an issuer.' } : null);
    return switchTab('profile');
  });
  await p.click('[data-act="badge-paste"][data-v="1"]');
  await p.fill('#badge-paste', 'sorvane-badge:nonsense');
  // Install at the very bottom of the window, as a person scrolls to it.
  await p.evaluate(() => {
    const b = document.querySelector('[data-act="badge-import"]');
    const page = b.closest('.page');
    page.scrollTop += b.getBoundingClientRect().bottom - page.getBoundingClientRect().bottom + 2;
    b.click();
  });
  await p.waitForSelector('.badge-note');
  await p.waitForTimeout(100);
  const r = await p.$eval('.badge-note', (n) => ({ text: n.textContent, top: n.getBoundingClientRect().top, bottom: n.getBoundingClientRect().bottom,
    h: innerHeight }));
  assert.equal(r.text, 'That credential was not signed by an issuer.');
  assert.ok(r.top >= 0 && r.bottom <= r.h, JSON.stringify(r));
  await done(p);
});

test('the board editor says a photo is shrinking while it does, and Post waits for it', async () => {
  const p = await openPage(browser, base, snapshot(), { viewport: { width: 1120, height: 760 } });
  await p.evaluate(() => {
    window.__host.answers.ext = () => ({ posts: [] });
    window.__release = null;
    window.shrinkForBoard = () => new Promise((r) => { window.__release = () => r('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII='); });
    ui.here = 'board';
    return switchTab('here');
  });
  await p.evaluate(() => EXT_ACTIONS['board-new']());
  const chooser = p.waitForEvent('filechooser');
  await p.click('[data-act="board-photo"]');
  await (await chooser).setFiles({ name: 'big.jpg', mimeType: 'image/jpeg', buffer: Buffer.from('not read by the stand-in') });
  await p.waitForSelector('.bd-shrinking');
  assert.equal(await p.textContent('.bd-shrinking b'), 'Shrinking the photo…');
  assert.equal(await p.isDisabled('[data-act="board-publish"]'), true);
  // The note is painted a frame before the shrinking starts.
  await p.waitForFunction(() => typeof window.__release === 'function');
  await p.evaluate(() => window.__release());
  await p.waitForSelector('.bd-photo img');
  assert.equal(await p.locator('.bd-shrinking').count(), 0);
  assert.equal(await p.isDisabled('[data-act="board-publish"]'), false);
  await done(p);
});

// A fool's mate: White is mated on e1.
const MATE = ['f2f3', 'e7e5', 'g2g4', 'd8h4'];

test('an ended chess game: the banner leaves the mated king\'s square and the last move in sight, wide or narrow', async () => {
  // As the back end reports a mate: the result, and the side to move in check.
  for (const color of ['white', 'black']) {
    const ended = chess('c-mate', { moves: MATE, result: 'Black wins by checkmate', check: true, phase: 'play', color });
    for (const viewport of [{ width: 1400, height: 800 }, { width: 1120, height: 760 }, { width: 800, height: 700 }]) {
      const what = `${color}, ${viewport.width}x${viewport.height}`;
      const p = await openGames(browser, base, state({ chess: [ended] }), { viewport });
      await p.evaluate(() => openMatch('chess', 'c-mate'));
      await p.waitForSelector('.gm-banner');
      const r = await p.evaluate(() => {
        const b = document.querySelector('.gm-banner').getBoundingClientRect();
        const hit = (e) => { const s = e.getBoundingClientRect(); return s.left < b.right && s.right > b.left && s.top < b.bottom && s.bottom > b.top; };
        const names = (sel) => [...document.querySelectorAll(sel)].map((e) => e.dataset.sq).sort();
        const red = document.querySelector('.gm-sq.check');
        return { check: names('.gm-sq.check'), last: names('.gm-sq.last'), red: red && getComputedStyle(red).backgroundColor,
          covered: [...document.querySelectorAll('.gm-sq')].filter(hit).length, text: document.querySelector('.gm-banner').textContent };
      });
      assert.equal(r.text, 'Black wins by checkmate', what);
      assert.deepEqual(r.check, ['e1'], `${what}: the mated king's square`);
      assert.equal(r.red, 'rgb(255, 201, 208)', what);
      assert.deepEqual(r.last, ['d8', 'h4'], `${what}: the last move`);
      assert.equal(r.covered, 0, `${what}: the banner covers ${r.covered} squares`);
      await done(p);
    }
  }
});

test('the chess pickers lead to an open invitation instead of offering a second one', async () => {
  const sent = chess('c-sent', { phase: 'offer', color: 'white', moves: [] });
  const p = await openGames(browser, base, state({ chess: [sent] }));
  await p.evaluate(() => navTo('chess'));
  await p.waitForSelector('.gm-person');
  const rows = await p.$$eval('.gm-person', (l) => l.map((r) => [r.querySelector('b').textContent, r.querySelector('.gm-who span').textContent,
    r.querySelector('button').textContent, r.querySelector('button').dataset.act]));
  assert.deepEqual(rows.find((r) => r[0] === 'Bo'), ['Bo', 'Invitation sent · waiting', 'See invitation', 'gm-open']);
  await p.click('.gm-person:has-text("Bo") button');
  await p.waitForFunction(() => GS.view === 'match');
  // From a chat with Bo the chess poster does the same.
  await p.evaluate((id) => gameInvite(id), BO);
  await p.waitForSelector('#sheet .gm-poster');
  assert.equal(await p.getAttribute('#sheet .gm-poster >> nth=0', 'data-act'), 'gm-open');
  await p.click('#sheet .gm-poster >> nth=0');
  assert.equal(await p.evaluate(() => document.getElementById('sheet').hidden), true);
  const log = await p.evaluate(() => window.__host.games.log.map((c) => c.action).filter((a) => a !== 'screen'));
  assert.equal(log.includes('invite'), false);
  await done(p);
});

test('finished games with one friend tell themselves apart by when they began and how long they ran', async () => {
  const day = 24 * 3600 * 1000;
  const a = chess('c-a', { moves: MATE, result: 'Black wins · checkmate', created: NOW - 3 * day });
  const b = chess('c-b', { moves: MATE.slice(0, 2), result: 'White wins by resignation', created: NOW - 1 * day, phase: 'play' });
  const c = chess('c-c', { moves: MATE, result: 'Black wins · checkmate', created: NOW - 2 * day });
  const p = await openGames(browser, base, state({ chess: [a, b, c] }), { clock: NOW, timezoneId: 'UTC', locale: 'en-GB' });
  const rows = await p.$$eval('.gm-mine .gm-row', (l) => l.map((r) => [r.dataset.id, r.querySelector('.gm-who span').textContent,
    r.querySelector('.gm-meta') ? r.querySelector('.gm-meta').textContent : null,
    [...r.querySelectorAll('.gm-who span')].every((s) => s.scrollWidth <= s.clientWidth + 1)]));
  const label = (t) => new Date(t).toLocaleDateString('en-GB', { timeZone: 'UTC', month: 'short', day: 'numeric' });
  assert.deepEqual(rows, [
    ['c-b', 'Chess · White wins by resignation', 'Started Yesterday · 2 moves', true],
    ['c-c', 'Chess · Black wins · checkmate', `Started ${label(NOW - 2 * day)} · 4 moves`, true],
    ['c-a', 'Chess · Black wins · checkmate', `Started ${label(NOW - 3 * day)} · 4 moves`, true],
  ]);
  assert.equal(new Set(rows.map((r) => r[1] + r[2])).size, 3);
  await done(p);
});
