// The chess pages drawn from games states the back end made for each player
// of games between two applications (fixtures/chess-states.json, checked
// against the back end by chess_states_record_tests): every recorded state
// draws without a script error, with the caption, status line, buttons and
// banner this table expects, its board as the state holds it, and what the
// page sends coming from what the state allows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { gamesBrowser, done, log, clearLog, setState, reload, settle, texts } from './games-standin.mjs';

const recording = JSON.parse(await readFile(new URL('./fixtures/chess-states.json', import.meta.url), 'utf8'));

const env = gamesBrowser();

const NO_CLOCK = '2 players · No clock';
const CLICK = 'Click a piece to see its possible moves';
const WAIT = 'Waiting for delivery';
const DONE = [['Remove finished game', false], ['New game', false]];
const PLAYING = [['Offer draw', false], ['Resign game', false]];
// A draw may be offered only on one's own turn.
const RESIGN = [['Resign game', false]];

// Step and player: caption, status line, buttons ([text, disabled]).
const EXPECT = {
  'offer Ann': ['Invitation sent · waiting for your friend', NO_CLOCK, [['Cancel invitation', false]]],
  'offer Ben': ['Chess invitation · accept or decline', NO_CLOCK, [['Decline', false], ['Accept', false]]],
  'opened Ann': ['Your turn', CLICK, PLAYING],
  'opened Ben': ["Your friend's turn", NO_CLOCK, RESIGN],
  'move on its way Ann': ["Your friend's turn", WAIT, RESIGN],
  'draw offered Ann': ['Your friend offers a draw', NO_CLOCK, [['Keep playing', false], ['Accept draw', false], ['Resign game', false]]],
  'draw offered Ben': ['Draw offered · waiting for reply', NO_CLOCK, RESIGN],
  'repetition Ann': ["Your friend's turn", NO_CLOCK, RESIGN],
  'repetition Ben': ['Your turn', CLICK, [['Offer draw', false], ['Claim draw', false], ['Resign game', false]]],
  'claim on its way Ben': ['Draw · claimed', WAIT, []],
  'claimed Ann': ['Draw · claimed', NO_CLOCK, DONE],
  'claimed Ben': ['Draw · claimed', NO_CLOCK, DONE],
  'check Ann': ['Your turn', 'Check · protect your king', PLAYING],
  'check Ben': ["Your friend's turn", NO_CLOCK, RESIGN],
  'resigned Ann': ['White wins by resignation', NO_CLOCK, DONE],
  'resigned Ben': ['White wins by resignation', NO_CLOCK, DONE],
  'declined Ann': ['Invitation declined', NO_CLOCK, DONE],
  'declined Ben': ['Invitation declined', NO_CLOCK, DONE],
  'canceled Ann': ['Invitation canceled', NO_CLOCK, DONE],
  'canceled Ben': ['Invitation canceled', NO_CLOCK, DONE],
  'promotion Ann': ['Your turn', CLICK, PLAYING],
};

const PIECES = { k: 'king', q: 'queen', r: 'rook', b: 'bishop', n: 'knight', p: 'pawn' };

// The squares' names from the top-left as the player sees the board.
function labels(view) {
  const out = [];
  const white = view.color === 'white';
  for (let row = 0; row < 8; row++) {
    for (let col = 0; col < 8; col++) {
      const file = white ? col : 7 - col;
      const rank = white ? 7 - row : row;
      const p = view.board[7 - rank][file];
      out.push('abcdefgh'[file] + (rank + 1) + (p ? `, ${p === p.toUpperCase() ? 'White' : 'Black'} ${PIECES[p.toLowerCase()]}` : ''));
    }
  }
  return out;
}

const viewOf = (step) => step.state.chess.find((g) => g.id === step.game);
const stepsNamed = (name, me) => recording.steps.filter((s) => s.step === name && (!me || s.me === me));

async function show(page, step) {
  await setState(page, step.state);
  await reload(page);
  await page.evaluate((id) => { closeSheet(); GS.sel = null; openMatch('chess', id); }, step.game);
  await page.waitForSelector('.gm-match');
}

test('every recorded chess state: caption, status line, buttons, banner and board', async () => {
  assert.deepEqual(recording.steps.map((s) => `${s.step} ${s.me}`).sort(), Object.keys(EXPECT).sort());
  const page = await env.open(recording.steps[0].state);
  for (const step of recording.steps) {
    const at = `${step.step} (${step.me})`;
    const view = viewOf(step);
    assert.ok(view, at);
    await show(page, step);
    const seen = await page.evaluate(() => ({
      caption: document.querySelector('.gm-status b').textContent,
      line: document.querySelector('.gm-status > span').textContent,
      buttons: [...document.querySelectorAll('.gm-buttons button')].map((b) => [b.textContent, b.disabled]),
      ended: document.querySelector('.gm-board-card').classList.contains('ended'),
      banner: document.querySelector('.gm-banner') ? document.querySelector('.gm-banner').textContent : null,
      live: document.querySelector('.gm-board').classList.contains('live'),
      squares: [...document.querySelectorAll('.gm-sq')].map((s) => s.getAttribute('aria-label')),
      check: [...document.querySelectorAll('.gm-sq.check')].map((s) => s.dataset.sq),
      with: document.querySelector('.gm-head').textContent,
    }));
    const [caption, line, buttons] = EXPECT[`${step.step} ${step.me}`];
    assert.equal(seen.caption, caption, at);
    assert.equal(seen.line, line, at);
    assert.deepEqual(seen.buttons, buttons, at);
    assert.equal(seen.ended, view.result !== null, at);
    assert.equal(seen.banner, view.result, at);
    assert.equal(seen.live, view.legal.length > 0, at);
    assert.deepEqual(seen.squares, labels(view), at);
    // The king in check is the one of the side to move.
    assert.deepEqual(seen.check, view.check ? [view.turn === 'white' ? 'e1' : 'e8'] : [], at);
    assert.match(seen.with, new RegExp(`with ${step.me === 'Ann' ? 'Ben' : 'Ann'}`), at);
  }
  await done(page);
});

test('recorded offers and finished games in the library: the invitation, the rows and their Remove', async () => {
  const [offer] = stepsNamed('offer', 'Ben');
  const page = await env.open(offer.state);
  assert.deepEqual(await texts(page, '.gm-invites .gm-who'), ['AnnChess invitation']);
  await clearLog(page);
  await page.click('.gm-invites >> text=Accept');
  await settle(page);
  assert.deepEqual(await log(page), [{ action: 'chess', args: { id: offer.game, action: 'accept' } }]);

  const rows = [['offer', 'Ann', 'Chess · Invitation sent · waiting for your friend', false],
    ['claim on its way', 'Ben', 'Chess · Draw · claimed', false],
    ['claimed', 'Ben', 'Chess · Draw · claimed', true],
    ['declined', 'Ann', 'Chess · Invitation declined', true]];
  for (const [name, me, line, remove] of rows) {
    const [step] = stepsNamed(name, me);
    await setState(page, step.state);
    await page.evaluate(() => { closeSheet(); go('lib'); });
    await reload(page);
    await page.waitForSelector('.gm-mine');
    const row = await page.evaluate(() => {
      const r = document.querySelector('.gm-mine .gm-row');
      return { line: r.querySelector('.gm-who span').textContent, remove: !!r.querySelector('.gm-remove') };
    });
    assert.deepEqual(row, { line, remove }, `${name} (${me})`);
  }
  await done(page);
});

test('recorded play: a move from the legal list, the promotion choice, three moves listed, resigning', async () => {
  const [opened] = stepsNamed('opened', 'Ann');
  const page = await env.open(opened.state);
  await show(page, opened);
  await clearLog(page);
  await page.click('.gm-sq[data-sq=e2]');
  assert.deepEqual(await page.$$eval('.gm-sq.tgt', (s) => s.map((x) => x.dataset.sq).sort()), ['e3', 'e4']);
  await page.click('.gm-sq[data-sq=e4]');
  await settle(page);
  assert.deepEqual(await log(page), [{ action: 'chess', args: { id: opened.game, action: 'move', move: 'e2e4' } }]);

  const [promo] = stepsNamed('promotion', 'Ann');
  await show(page, promo);
  await page.click('.gm-sq[data-sq=b7]');
  assert.deepEqual(await page.$$eval('.gm-sq.tgt, .gm-sq.take', (s) => s.map((x) => x.dataset.sq).sort()), ['a8', 'c8']);
  await clearLog(page);
  await page.click('.gm-sq[data-sq=a8]');
  assert.deepEqual(await texts(page, '#sheet .gm-promo'), ['Queen', 'Rook', 'Bishop', 'Knight']);
  await page.click('#sheet >> text=Knight');
  await settle(page);
  assert.deepEqual(await log(page), [{ action: 'chess', args: { id: promo.game, action: 'move', move: 'b7a8n' } }]);

  const [check] = stepsNamed('check', 'Ann');
  await show(page, check);
  assert.equal(await page.textContent('.gm-moves .sub'), '3 played');
  assert.deepEqual(await texts(page, '.gm-mrow'), ['1.e2e4d7d5', '2.f1b5']);
  await clearLog(page);
  await page.click('text=Resign game');
  assert.deepEqual(await texts(page, '#sheet h3, #sheet p, #sheet button'),
    ['Resign this game?', 'Your friend wins. You can invite them to a new game afterward.', 'Keep playing', 'Resign']);
  await page.click('#sheet .btn.red');
  await settle(page);
  assert.deepEqual(await log(page), [{ action: 'chess', args: { id: check.game, action: 'resign' } }]);
  await done(page);
});
