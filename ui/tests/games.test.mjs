// The Games tab in Chromium against a stand-in games module: `state` answers
// the current state, every other games call is logged and answered as the
// test scripts it (an answer, a refusal, and the state that follows).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveUi, launch, snapshot, openPage } from './harness.mjs';
import { ME, BO, CY, DEE, EVIL, GROUP, BADGROUP, state, person, chess, table, imposter, START_LEGAL } from './games-data.mjs';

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

async function done(page) {
  assert.deepEqual(page.errors, []);
  await page.context().close();
}

function standIn(st) {
  const h = window.__host;
  h.games = { state: st, log: [], script: {}, failState: false };
  h.answers.ext = (a) => {
    if (a.module !== 'games') return Promise.reject('No such module');
    if (a.action === 'state') {
      return h.games.failState ? Promise.reject('state broke') : JSON.parse(JSON.stringify(h.games.state));
    }
    h.games.log.push({ action: a.action, args: a.args });
    const s = h.games.script[a.action];
    if (!s) return null;
    if (s.state) h.games.state = s.state;
    if (s.refuse) return Promise.reject(s.refuse);
    return s.answer === undefined ? null : s.answer;
  };
}

async function openGames(st, options = {}) {
  const page = await openPage(browser, base, snapshot(), options);
  await page.evaluate(standIn, st);
  await page.click('#rail [data-tab=games]');
  await page.waitForFunction(() => GS.st !== null && document.querySelector('.gm-screen'));
  return page;
}

const log = (page) => page.evaluate(() => window.__host.games.log.filter((c) => c.action !== 'screen'));
const clearLog = (page) => page.evaluate(() => { window.__host.games.log = []; });
const script = (page, action, s) => page.evaluate(([a, v]) => { window.__host.games.script[a] = v; }, [action, s]);
const setState = (page, st) => page.evaluate((v) => { window.__host.games.state = v; }, st);
const reload = (page) => page.evaluate(() => loadGames());
const settle = (page) => page.waitForTimeout(80);

test('an unchanged state leaves #main untouched, and a failed state request changes nothing', async () => {
  const page = await openGames(state({ chess: [chess('c1', { moves: ['e2e4'] })] }));
  const mutations = await page.evaluate(async () => {
    let n = 0;
    const mo = new MutationObserver((l) => { n += l.length; });
    mo.observe(document.getElementById('main'), { subtree: true, childList: true, attributes: true, characterData: true });
    await loadGames();
    render();
    window.__host.emit();
    await new Promise((r) => setTimeout(r, 150));
    const same = n;
    window.__host.games.failState = true;
    window.__host.games.state = { ...window.__host.games.state, error: 'changed' };
    await loadGames();
    await new Promise((r) => setTimeout(r, 50));
    mo.disconnect();
    return { same, failed: n, error: GS.st.error };
  });
  assert.deepEqual(mutations, { same: 0, failed: 0, error: null });
  await done(page);
});

test('leaving the tab through the rail switches the games screen off once, returning switches it on once', async () => {
  const page = await openGames(state());
  const screens = () => page.evaluate(() => window.__host.games.log.filter((c) => c.action === 'screen').map((c) => c.args.on));
  assert.deepEqual(await screens(), [true]);
  await page.click('#rail [data-tab=chats]');
  await page.waitForFunction(() => ui.tab === 'chats');
  await page.evaluate(() => window.__host.emit());
  await settle(page);
  assert.deepEqual(await screens(), [true, false]);
  await page.click('#rail [data-tab=games]');
  await page.waitForFunction(() => ui.tab === 'games');
  await page.evaluate(() => window.__host.emit());
  await settle(page);
  assert.deepEqual(await screens(), [true, false, true]);
  await done(page);
});

test('the library shows the eight posters; "More games" sends nothing; empty and error states', async () => {
  const page = await openGames(state({ error: 'Could not save game. Free storage and try again.' }));
  const lib = await page.evaluate(() => ({
    posters: [...document.querySelectorAll('.gm-posters .gm-poster')].map((p) =>
      [p.querySelector('.gm-ptitle').textContent, p.querySelector('.gm-pcap').textContent, p.disabled]),
    empty: document.querySelector('.gm-empty').textContent,
    pic: document.querySelector('.gm-empty img').getAttribute('src'),
    error: document.querySelector('.gm-error').textContent,
    errorColour: getComputedStyle(document.querySelector('.gm-error')).color,
    red: getComputedStyle(document.documentElement).getPropertyValue('--red').trim(),
  }));
  assert.deepEqual(lib.posters, [
    ['Chess', '2 players · No clock', false],
    ['Imposter', '3–8 players · Group game', false],
    ['Four in a Row', 'Solo or 1v1 · Connect four', false],
    ['Reversi', 'Solo or 1v1 · Flip the board', false],
    ['Bluff Dice', '3–8 players · In app or in person', false],
    ['Dots and Boxes', 'Solo or 1v1 · Claim the squares', false],
    ['Gomoku', 'Solo or 1v1 · Five in a row', false],
    ['More games', 'Coming soon', true],
  ]);
  assert.equal(lib.empty, 'No games yetPick a game. Play solo or invite a friend.');
  assert.equal(lib.pic, 'assets/sor/sor_party.webp');
  assert.equal(lib.error, 'Could not save game. Free storage and try again.');
  assert.equal(lib.errorColour, 'rgb(196, 37, 57)');
  await clearLog(page);
  await page.click('.gm-poster:has-text("More games")', { force: true });
  await settle(page);
  assert.deepEqual(await log(page), []);
  assert.equal(await page.evaluate(() => GS.view), 'lib');
  await done(page);
});

test('invitations: chess, table and Imposter; Accept sends accept and opens the match', async () => {
  const st = state({
    chess: [chess('c-offer', { phase: 'offer', color: 'black', actions: ['accept', 'decline'] })],
    table: [table('t-lobby', { phase: 'lobby', group: GROUP, host: BO, isHost: false, accepted: [BO], members: [BO, ME, CY], canJoin: true, kind: 'dots', title: 'Dots and Boxes' })],
    imposter: [imposter('i-lobby')],
  });
  const page = await openGames(st);
  const rows = await page.$$eval('.gm-invites .gm-invite', (r) => r.map((x) =>
    [...x.querySelectorAll('b, .gm-who span, button')].map((e) => e.textContent)));
  assert.deepEqual(rows, [
    ['Bo', 'Chess invitation', 'Decline', 'Accept'],
    ['Dots and Boxes', 'Bo invites you · Lunch crew', 'Decline', 'Join'],
    ['Imposter', 'Bo invites you · Lunch crew', 'Decline', 'Join'],
  ]);
  const accepted = state({ chess: [chess('c-offer', { color: 'black', phase: 'play' })] });
  await script(page, 'chess', { state: accepted });
  await clearLog(page);
  await page.click('.gm-invite >> text=Accept');
  await page.waitForSelector('.gm-match');
  assert.deepEqual(await log(page), [{ action: 'chess', args: { id: 'c-offer', action: 'accept' } }]);
  assert.deepEqual(await page.evaluate(() => [GS.view, GS.kind, GS.id]), ['match', 'chess', 'c-offer']);
  await done(page);
});

test('your games: chess newest first (ties in state order), then table and Imposter in reverse state order', async () => {
  const st = state({
    chess: [chess('c-old', { created: 10 }), chess('c-new', { created: 30, color: 'black' }), chess('c-tie', { created: 10, phase: 'declined' })],
    table: [table('t1', { kind: 'four' }), table('t2', { kind: 'reversi', title: 'Reversi', myTurn: false, turn: BO })],
    imposter: [imposter('i1', { joined: true, accepted: [BO, ME], actions: ['leave'] }), imposter('i2', { phase: 'done', winner: 'crew', joined: true, actions: ['remove'] })],
  });
  const page = await openGames(st);
  const rows = await page.$$eval('.gm-mine .gm-row', (r) => r.map((x) =>
    [x.dataset.id, x.querySelector('.gm-who span').textContent, !!x.querySelector('.gm-dot'), !!x.querySelector('.gm-remove')]));
  assert.deepEqual(rows, [
    ['c-new', "Chess · Your friend's turn", false, false],
    ['c-old', 'Chess · Your turn', true, false],
    ['c-tie', 'Chess · Invitation declined', false, true],
    ['t2', "Bo · Bo's turn", false, false],
    ['t1', 'Bo · Your turn', true, false],
    ['i2', 'Imposter · 3 players · Group wins', false, true],
    ['i1', 'Imposter · 3 players · Waiting for players', false, false],
  ]);
  await done(page);
});

test('Remove on a row sends only remove; removing the open match goes back by kind; a vanished game shows the library', async () => {
  const over = { chess: [chess('c-done', { phase: 'declined' })] };
  const page = await openGames(state(over));
  await clearLog(page);
  await script(page, 'remove', { state: state() });
  await page.click('.gm-row .gm-remove');
  await settle(page);
  assert.deepEqual(await log(page), [{ action: 'remove', args: { kind: 'chess', id: 'c-done' } }]);
  assert.equal(await page.evaluate(() => GS.view), 'lib');

  const cases = [
    ['chess', { chess: [chess('x', { phase: 'canceled' })] }, 'chess'],
    ['imposter', { imposter: [imposter('x', { phase: 'done', actions: ['remove'] })] }, 'imposter'],
    ['table', { table: [table('x', { phase: 'done', canRemove: true, winner: ME })] }, 'lib'],
  ];
  for (const [kind, o, view] of cases) {
    await setState(page, state(o));
    await reload(page);
    await page.evaluate((k) => openMatch(k, 'x'), kind);
    await script(page, 'remove', { state: state() });
    if (kind === 'chess') {
      await page.click('.gm-buttons >> text=Remove finished game');
    } else {
      // Their match pages come later; the action is what a Remove button runs.
      await page.evaluate((k) => {
        const b = document.createElement('button');
        b.dataset.k = k;
        b.dataset.id = 'x';
        return EXT_ACTIONS['gm-remove'](b);
      }, kind);
    }
    await settle(page);
    assert.equal(await page.evaluate(() => GS.view), view, kind);
  }

  await setState(page, state(over));
  await reload(page);
  await page.evaluate(() => openMatch('chess', 'c-done'));
  assert.ok(await page.$('.gm-match'));
  await setState(page, state());
  await reload(page);
  assert.equal(await page.evaluate(() => GS.view), 'lib');
  assert.ok(await page.$('.gm-lib-grid'));
  await done(page);
});

test('"Start a game" from a chat: group posters, and what a person is offered', async () => {
  const page = await openGames(state({
    people: [...state().people, person(EVIL, 'Ev', { gt: true, gx: false })],
  }));
  const sheet = () => page.evaluate(() => ({
    title: document.querySelector('#sheet h3').textContent,
    text: [...document.querySelectorAll('#sheet p.sub')].map((p) => p.textContent),
    posters: [...document.querySelectorAll('#sheet .gm-poster')].map((p) =>
      [p.querySelector('.gm-ptitle').textContent, p.querySelector('.gm-pcap').textContent, !p.disabled]),
  }));
  await page.evaluate((g) => gameInvite(g), GROUP);
  assert.deepEqual(await sheet(), {
    title: 'Start a group game', text: ['Everyone plays on their own device.'],
    posters: [['Imposter', '3–8 players', true], ['Bluff Dice', '3–8 players', true], ['Four in a Row', 'Pick one friend', true],
      ['Reversi', 'Pick one friend', true], ['Dots and Boxes', 'Pick one friend', true], ['Gomoku', 'Pick one friend', true]],
  });
  const on = (list) => list.map(([t, c, e]) => [t, c, e]);
  await page.evaluate((id) => gameInvite(id), EVIL);
  assert.deepEqual(await sheet(), {
    title: 'Play with Ev', text: ['They get an invitation to accept or decline.'],
    posters: on([['Chess', 'You play White', true], ['Four in a Row', 'You play Blue', true], ['Reversi', 'You play Blue', true],
      ['Dots and Boxes', 'You play Blue', false], ['Gomoku', 'You play Blue', false]]),
  });
  await page.evaluate((id) => gameInvite(id), CY);
  const cy = await sheet();
  assert.deepEqual(cy.text, ['They need to be in range to get the invitation.']);
  assert.deepEqual(cy.posters.map((p) => p[2]), [true, false, false, false, false]);
  await page.evaluate((id) => gameInvite(id), DEE);
  const dee = await sheet();
  assert.deepEqual(dee.posters.map((p) => p[2]), [false, false, false, false, false]);
  assert.equal(dee.text[1], 'Both of you need a Sorvane version with games and must accept each other in Chats.');
  assert.equal(await page.evaluate(() => ui.tab), 'games');

  // A refused invitation: its sentence in a toast, then the chess page.
  await page.evaluate((id) => gameInvite(id), BO);
  await script(page, 'chess-invite', { refuse: 'They need a newer version to play chess.' });
  await clearLog(page);
  await page.click('#sheet .gm-poster:has-text("Chess")');
  await page.waitForFunction(() => GS.view === 'chess');
  assert.equal(await page.textContent('#toast'), 'They need a newer version to play chess.');
  assert.deepEqual(await log(page), [{ action: 'chess-invite', args: { peer: BO } }]);
  assert.ok(await page.$('.gm-detail h1:has-text("Chess")'));
  await done(page);
});

async function openMatchPage(view, options) {
  const page = await openGames(state({ chess: [view] }), options);
  await page.evaluate((id) => openMatch('chess', id), view.id);
  await page.waitForSelector('.gm-match');
  return page;
}

const squares = (page) => page.$$eval('.gm-sq', (s) => s.map((x) => ({ n: x.dataset.sq, l: x.getAttribute('aria-label'), c: x.className })));
const cls = async (page, sq) => page.getAttribute(`.gm-sq[data-sq="${sq}"]`, 'class');

test('board orientation and square names from each side', async () => {
  for (const [color, first, last] of [['white', 'a8, Black rook', 'h1, White rook'], ['black', 'h1, White rook', 'a8, Black rook']]) {
    const page = await openMatchPage(chess('c', { color }));
    const sq = await squares(page);
    assert.equal(sq[0].l, first, color);
    assert.equal(sq[63].l, last, color);
    assert.equal(sq.find((s) => s.n === 'e4').l, 'e4');
    await done(page);
  }
});

test('selecting, targets, a move from the legal list only, Escape', async () => {
  const page = await openMatchPage(chess('c', { legal: START_LEGAL, actions: ['cancel', 'resign', 'draw'] }));
  assert.match(await page.getAttribute('.gm-board', 'class'), /\blive\b/);
  await page.click('.gm-sq[data-sq=e2]');
  assert.match(await cls(page, 'e2'), /\bsel\b/);
  assert.match(await cls(page, 'e3'), /\btgt\b/);
  assert.match(await cls(page, 'e4'), /\btgt\b/);
  assert.doesNotMatch(await cls(page, 'e5'), /\btgt\b/);
  await page.click('.gm-sq[data-sq=e2]');
  assert.doesNotMatch(await cls(page, 'e2'), /\bsel\b/);
  assert.equal(await page.$$eval('.gm-sq.tgt', (s) => s.length), 0);
  await page.click('.gm-sq[data-sq=e2]');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => GS.sel), null);
  await clearLog(page);
  await page.click('.gm-sq[data-sq=e2]');
  await page.click('.gm-sq[data-sq=e4]');
  await settle(page);
  assert.deepEqual(await log(page), [{ action: 'chess', args: { id: 'c', action: 'move', move: 'e2e4' } }]);

  // With the legal list cut to one move, only that move exists.
  await setState(page, state({ chess: [chess('c', { legal: ['a2a3'] })] }));
  await reload(page);
  await page.click('.gm-sq[data-sq=e2]');
  assert.equal(await page.evaluate(() => GS.sel), null);
  await page.click('.gm-sq[data-sq=a2]');
  assert.deepEqual(await page.$$eval('.gm-sq.tgt, .gm-sq.take', (s) => s.map((x) => x.dataset.sq)), ['a3']);
  await done(page);
});

test('promotion: the sheet offers four pieces; Knight sends b7a8n; Cancel sends nothing and keeps b7 selected', async () => {
  const moves = ['a2a4', 'h7h6', 'a4a5', 'h6h5', 'a5a6', 'h5h4', 'a6b7', 'h4h3'];
  const legal = ['b7a8q', 'b7a8r', 'b7a8b', 'b7a8n', 'b7b8q', 'b7b8r', 'b7b8b', 'b7b8n', 'b7c8q', 'b7c8r', 'b7c8b', 'b7c8n', 'e2e3'];
  const page = await openMatchPage(chess('c', { moves, legal }));
  await page.click('.gm-sq[data-sq=b7]');
  await clearLog(page);
  await page.click('.gm-sq[data-sq=a8]');
  const sheet = await page.evaluate(() => ({
    title: document.querySelector('#sheet h3').textContent,
    pieces: [...document.querySelectorAll('#sheet .gm-promo')].map((b) => [b.textContent, b.querySelector('img').getAttribute('src')]),
    cancel: document.querySelector('#sheet .btn.grey').textContent,
  }));
  assert.deepEqual(sheet, {
    title: 'Promote pawn',
    pieces: [['Queen', 'assets/game/chess_w_q.webp'], ['Rook', 'assets/game/chess_w_r.webp'],
      ['Bishop', 'assets/game/chess_w_b.webp'], ['Knight', 'assets/game/chess_w_n.webp']],
    cancel: 'Cancel',
  });
  await page.click('#sheet >> text=Cancel');
  assert.equal(await page.evaluate(() => document.getElementById('sheet').hidden), true);
  assert.deepEqual(await log(page), []);
  assert.match(await cls(page, 'b7'), /\bsel\b/);
  await page.click('.gm-sq[data-sq=a8]');
  await page.click('#sheet >> text=Knight');
  await settle(page);
  assert.deepEqual(await log(page), [{ action: 'chess', args: { id: 'c', action: 'move', move: 'b7a8n' } }]);
  assert.equal(await page.evaluate(() => GS.sel), null);
  await done(page);
});

test('status lines: waiting for delivery, and Black in check', async () => {
  let page = await openMatchPage(chess('c', { moves: ['e2e4'], waiting: true, pending: 1 }));
  assert.doesNotMatch(await page.getAttribute('.gm-board', 'class'), /\blive\b/);
  assert.equal(await page.textContent('.gm-status span'), 'Waiting for delivery');
  await done(page);

  page = await openMatchPage(chess('c', { moves: ['e2e4', 'd7d5', 'f1b5'], color: 'black', check: true, legal: ['c7c6', 'b8c6'] }));
  assert.match(await cls(page, 'e8'), /\bcheck\b/);
  const st = await page.evaluate(() => {
    const s = document.querySelector('.gm-status span span');
    return [s.textContent, getComputedStyle(s).color];
  });
  assert.deepEqual(st, ['Check · protect your king', 'rgb(196, 37, 57)']);
  await done(page);
});

test('captions and buttons over the phases of a chess game; resign asks first', async () => {
  const cases = [
    [{ phase: 'offer', color: 'black', actions: ['accept', 'decline'] }, 'Chess invitation · accept or decline', ['Decline', 'Accept']],
    [{ phase: 'offer', actions: ['cancel'] }, 'Invitation sent · waiting for your friend', ['Cancel invitation']],
    [{ moves: ['e2e4'], drawOffer: 'opponent', actions: ['resign', 'drawyes', 'drawno'] }, 'Your friend offers a draw', ['Keep playing', 'Accept draw', 'Resign game']],
    [{ moves: ['e2e4'], drawOffer: 'me', actions: ['resign'] }, 'Draw offered · waiting for reply', ['Resign game']],
    [{ moves: ['e2e4', 'e7e5'], canClaim: true, actions: ['resign', 'draw', 'claim'] }, 'Your turn', ['Offer draw', 'Claim draw', 'Resign game']],
    [{ moves: ['e2e4'], result: 'Black wins · White resigned', actions: [] }, 'Black wins · White resigned', ['Remove finished game', 'New game']],
    [{ moves: ['e2e4'], result: 'Black wins · White resigned', pending: 1 }, 'Black wins · White resigned', []],
    [{ phase: 'declined' }, 'Invitation declined', ['Remove finished game', 'New game']],
  ];
  for (const [over, caption, buttons] of cases) {
    const page = await openMatchPage(chess('c', over));
    const got = await page.evaluate(() => ({
      caption: document.querySelector('.gm-status b').textContent,
      buttons: [...document.querySelectorAll('.gm-buttons button')].map((b) => b.textContent),
      ended: document.querySelector('.gm-board-card').classList.contains('ended'),
      banner: document.querySelector('.gm-banner') ? document.querySelector('.gm-banner').textContent : null,
    }));
    assert.equal(got.caption, caption, JSON.stringify(over));
    assert.deepEqual(got.buttons, buttons, JSON.stringify(over));
    assert.equal(got.ended, !!over.result);
    assert.equal(got.banner, over.result || null);
    await done(page);
  }
  const page = await openMatchPage(chess('c', { moves: ['e2e4', 'e7e5', 'g1f3'], actions: ['resign'] }));
  assert.equal(await page.textContent('.gm-moves .sub'), '3 played');
  assert.deepEqual(await page.$$eval('.gm-mrow', (r) => r.map((x) => x.textContent)), ['1.e2e4e7e5', '2.g1f3']);
  await clearLog(page);
  await page.click('text=Resign game');
  const sheet = await page.evaluate(() => [...document.querySelectorAll('#sheet h3, #sheet p, #sheet button')].map((e) => e.textContent));
  assert.deepEqual(sheet, ['Resign this game?', 'Your friend wins. You can invite them to a new game afterward.', 'Keep playing', 'Resign']);
  await page.click('#sheet .btn.red');
  await settle(page);
  assert.deepEqual(await log(page), [{ action: 'chess', args: { id: 'c', action: 'resign' } }]);
  await done(page);
});

test('the chat pill carries the unread count and toggles the side chat', async () => {
  const st = state({ chess: [chess('c', { moves: ['e2e4'] })], unread: { [BO]: 3 } });
  const page = await openGames(st);
  await page.evaluate(() => openMatch('chess', 'c'));
  assert.equal(await page.textContent('.gm-chat-pill .count'), '3');
  // The page's own refresh (every 15 s, or on a change) asks for the open chat
  // again when a busy machine makes this test slow: only the ask that opens
  // the chat, just before its open_chat, belongs to the pill.
  const calls = () => page.evaluate(() => {
    const l = window.__host.calls.filter((c) => c.cmd === 'open_chat' || c.cmd === 'chat').map((c) => [c.cmd, c.args.id]);
    return l.filter((c, i) => c[0] === 'open_chat' || (l[i + 1] && l[i + 1][0] === 'open_chat' && l[i + 1][1] === c[1]));
  });
  await page.evaluate(() => { window.__host.calls = []; });
  await page.click('.gm-chat-pill');
  await page.waitForSelector('.gm-split #convo');
  assert.deepEqual(await calls(), [['chat', BO], ['open_chat', BO]]);
  assert.match(await page.getAttribute('.gm-chat-pill', 'class'), /\bon\b/);
  await page.click('.gm-chat-pill');
  await settle(page);
  assert.deepEqual((await calls()).slice(2), [['open_chat', null]]);
  assert.equal(await page.$('.gm-split'), null);
  await page.click('.gm-chat-pill');
  await page.waitForSelector('.gm-split #convo');
  await page.evaluate(() => { window.__host.calls = []; });
  await page.click('.gm-back');
  await settle(page);
  assert.deepEqual(await calls(), [['open_chat', null]]);
  await done(page);
});

test('names from the state are text everywhere', async () => {
  const evil = '<img src=x>';
  const st = state({
    people: [...state().people, person(EVIL, evil)],
    groups: [{ id: BADGROUP, name: '"><b>g', emoji: '👥', color: 0, members: [ME, EVIL], admin: ME }],
    chess: [chess('c', { opponent: EVIL, phase: 'offer', color: 'black' })],
    table: [table('t', { group: BADGROUP, members: [EVIL, ME], host: EVIL, accepted: [EVIL], phase: 'lobby', canJoin: true })],
    imposter: [imposter('i', { group: BADGROUP, host: EVIL })],
    error: '<img src=x>',
  });
  const page = await openGames(st);
  await page.evaluate(() => openMatch('chess', 'c'));
  await page.evaluate(() => go('lib'));
  await page.evaluate(() => go('chess'));
  await page.evaluate((id) => gameInvite(id), EVIL);
  const seen = await page.evaluate(() => ({ imgs: document.querySelectorAll('img[src=x], b b').length, text: document.body.textContent }));
  assert.equal(seen.imgs, 0);
  assert.ok(seen.text.includes('Play with <img src=x>'));
  await page.evaluate(() => { closeSheet(); go('lib'); });
  const lib = await page.evaluate(() => ({ imgs: document.querySelectorAll('img[src=x], b b').length, text: document.querySelector('.gm-side').textContent }));
  assert.equal(lib.imgs, 0);
  assert.ok(lib.text.includes('<img src=x> invites you · "><b>g'));
  await done(page);
});

test('a confirmation sheet shows its title and text as text', async () => {
  const page = await openGames(state());
  await page.evaluate(() => gConfirm('Vote for <b>Bo</b>?', 'You & <i>them</i>', 'gm-vote-now', 'Confirm <vote>', { v: '"x' }));
  const sheet = await page.evaluate(() => ({
    text: [...document.querySelectorAll('#sheet h3, #sheet p, #sheet button')].map((e) => e.textContent),
    markup: document.querySelectorAll('#sheet b, #sheet i, #sheet vote').length,
    blue: !document.querySelector('#sheet [data-act="gm-vote-now"]').classList.contains('red'),
    v: document.querySelector('#sheet [data-act="gm-vote-now"]').dataset.v,
  }));
  assert.deepEqual(sheet, { text: ['Vote for <b>Bo</b>?', 'You & <i>them</i>', 'Keep playing', 'Confirm <vote>'], markup: 0, blue: true, v: '"x' });
  await done(page);
});

test('every image path the games screens form is served as an image', async () => {
  const st = state({ chess: [chess('c', { moves: ['e2e4', 'd7d5', 'e4d5'] })], table: [table('t')], imposter: [imposter('i')] });
  const page = await openGames(st);
  const paths = new Set(await page.$$eval('img', (i) => i.map((x) => x.getAttribute('src'))));
  for (const l of 'prnbqk') for (const c of 'wb') paths.add(`assets/game/chess_${c}_${l}.webp`);
  ['chess_board', 'imposter_spoken'].forEach((n) => paths.add(`assets/game/${n}.webp`));
  ['Back', 'Chat', 'Chevron', 'Close'].forEach((n) => paths.add(`assets/icons/${n}.webp`));
  paths.add('assets/sor/sor_party.webp');
  for (const p of paths) {
    if (!p.startsWith('assets/game') && !p.startsWith('assets/sor') && !p.startsWith('assets/icons')) continue;
    const r = await fetch(base + p);
    assert.equal(r.status, 200, p);
    assert.match(r.headers.get('content-type'), /^image\//, p);
  }
  await done(page);
});

test('at 960×700 the match page does not scroll and the board is square', async () => {
  const page = await openMatchPage(chess('c', { moves: ['e2e4', 'e7e5', 'g1f3', 'b8c6', 'f1c4', 'f8c5'], legal: START_LEGAL.slice(0, 1) }),
    { viewport: { width: 960, height: 700 } });
  const m = await page.evaluate(() => {
    const sc = document.querySelector('.gm-match');
    const b = document.querySelector('.gm-board').getBoundingClientRect();
    const panel = document.querySelector('.gm-panel').getBoundingClientRect();
    const css = (sq) => getComputedStyle(document.querySelector(`.gm-sq[data-sq=${sq}]`)).backgroundColor;
    GS.sel = 'a2';
    drawGames();
    return { scroll: sc.scrollHeight <= sc.clientHeight, main: document.documentElement.scrollHeight <= window.innerHeight,
      w: Math.round(b.width), h: Math.round(b.height), panel: Math.round(panel.width), last: css('f8'),
      sel: css('a2') };
  });
  assert.equal(m.scroll, true);
  assert.equal(m.main, true);
  assert.equal(m.w, m.h);
  assert.ok(m.w > 200);
  assert.equal(m.panel, 280);
  assert.equal(m.last, 'rgb(178, 214, 250)');
  assert.equal(m.sel, 'rgb(131, 191, 255)');
  await done(page);
});
