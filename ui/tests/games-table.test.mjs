// The table-game and solo screens in Chromium against the stand-in games
// module: the kind pages with their friend and group pickers, the board
// matches, Bluff Dice and the solo page with Sor's turn.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ME, BO, CY, DEE, EVIL, BEA, EV, FAY, GIL, GROUP, state, person, boardGame, diceGame, soloMatch } from './games-data.mjs';
import { gamesBrowser, done, log, clearLog, script, setState, reload, settle, texts } from './games-standin.mjs';

const env = gamesBrowser();

const open = (st, options) => env.open(st, options);
const NOT_READY = 'Needs a Sorvane version with games and a connection';
const BIG = 'g:00000000000000aa';
const extra = ['00000000000000a1', '00000000000000a2', '00000000000000a3', '00000000000000a4', '00000000000000a5'];

// Bo ready for every kind; Cy out of range; Dee without games; Ev without
// the additions tag; Fay not accepted; Gil blocked; five more ready people.
function crowd(over = {}) {
  const base = state();
  return state({
    people: [base.people[0], person(BO, 'Bo'), person(CY, 'Cy', { reachable: false }),
      person(DEE, 'Dee', { gm: false, gt: false, gx: false, gi: false }), person(EV, 'Ev', { gx: false }),
      person(FAY, 'Fay', { accepted: false }), person(GIL, 'Gil', { blocked: true }), person(BEA, 'Bea'),
      ...extra.map((id, i) => person(id, `P${i + 1}`))],
    groups: [...base.groups, { id: BIG, name: 'Everyone', emoji: '👥', color: 3, members: [ME, BO, CY, DEE, EV, FAY, GIL, ...extra], admin: ME }],
    ...over,
  });
}

// The names in the card headed `title`.
const cardNames = (page, title) => page.evaluate((t) => {
  const card = [...document.querySelectorAll('.gm-cols .card')].find((c) => c.querySelector('h3') && c.querySelector('h3').textContent === t);
  return card ? [...card.querySelectorAll('.gm-who b')].map((b) => b.textContent) : null;
}, title);

const checkRows = (page) => page.$$eval('.gm-check', (r) => r.map((x) => ({
  name: x.querySelector('b').textContent, note: x.querySelector('.gm-who span').textContent, on: x.classList.contains('on'), enabled: !x.disabled,
})));

test('kind page of Four in a Row: rules, solo, the friends ready to play and an invitation that opens the match', async () => {
  const page = await open(crowd());
  await page.click('.gm-poster:has-text("Four in a Row")');
  assert.equal(await page.textContent('.gm-head h1'), 'Four in a Row');
  assert.equal(await page.textContent('.gm-rules p'),
    'Drop a counter into a column. Connect four across, down or diagonally to win. Blue moves first.');
  assert.deepEqual(await cardNames(page, 'Choose a friend'), ['Bo', 'Ev', 'Bea', 'P1', 'P2', 'P3', 'P4', 'P5']);

  // Dots needs the additions tag as well: Ev drops out.
  await page.click('.gm-back');
  await page.click('.gm-poster:has-text("Dots and Boxes")');
  assert.equal(await page.textContent('.gm-rules p'), 'Join two neighboring dots. Close the fourth side of a box to claim it and take ' +
    'another turn. One line can claim two boxes. Most boxes wins after all 16 are claimed. Blue starts.');
  assert.deepEqual(await cardNames(page, 'Choose a friend'), ['Bo', 'Bea', 'P1', 'P2', 'P3', 'P4', 'P5']);

  await page.click('.gm-back');
  await page.click('.gm-poster:has-text("Four in a Row")');
  const lobby = boardGame('t9', 'four', { phase: 'lobby', accepted: [ME], canStart: false, myTurn: false });
  await script(page, 'table-invite', { answer: { id: 't9' }, state: crowd({ table: [lobby] }) });
  await clearLog(page);
  await page.click('.gm-person:has-text("Bo") >> text=Invite');
  await page.waitForSelector('.gm-lobby');
  assert.deepEqual(await log(page), [{ action: 'table-invite', args: { kind: 'four', group: '', members: [BO], mode: 'app' } }]);
  assert.deepEqual(await page.evaluate(() => [GS.view, GS.kind, GS.id]), ['match', 'table', 't9']);

  // The kind's own games, newest first, under the pick card.
  await setState(page, crowd({ table: [lobby, boardGame('t8', 'dots'), boardGame('t7', 'four', { turn: BO, myTurn: false })] }));
  await reload(page);
  await page.click('.gm-back');
  assert.deepEqual(await page.$$eval('.gm-cols .card:has(h3:text-is("Your Four in a Row games")) .gm-row', (r) => r.map((x) => x.dataset.id)), ['t7', 't9']);
  await page.click('text=Play solo');
  assert.deepEqual(await page.evaluate(() => [GS.view, document.querySelector('.gm-sub').textContent]), ['solo:four', 'Solo · You vs Sor']);
  await done(page);
});

test('group pick: a board kind takes one friend, Bluff Dice three to eight players', async () => {
  const page = await open(crowd());
  const invite = () => page.$eval('[data-act="gm-table-invite"]', (b) => [b.textContent, !b.disabled]);

  for (const kind of ['Four in a Row', 'Dots and Boxes']) {
    await page.evaluate((g) => gameInvite(g), BIG);
    await page.click(`#sheet .gm-poster:has-text("${kind}")`);
    assert.equal(await page.$('[data-act="gm-group"]'), null, 'a group from the chat menu cannot be changed');
    const before = await checkRows(page);
    assert.deepEqual(before.filter((r) => r.note === NOT_READY).map((r) => r.name),
      kind === 'Dots and Boxes' ? ['Cy', 'Dee', 'Ev', 'Gil'] : ['Cy', 'Dee', 'Gil']);
    assert.deepEqual(before.filter((r) => r.enabled).map((r) => r.name), before.filter((r) => r.note !== NOT_READY).map((r) => r.name));
    assert.deepEqual(await invite(), ['Invite 1 players', false]);
    await page.click('.gm-check:has-text("Fay")');
    const after1 = await checkRows(page);
    assert.deepEqual(after1.filter((r) => r.enabled).map((r) => r.name), ['Fay'], kind);
    assert.deepEqual(after1.filter((r) => r.on).map((r) => r.name), ['Fay']);
    assert.deepEqual(await invite(), ['Invite 2 players', true]);
    await page.click('.gm-check:has-text("Fay")');
    assert.deepEqual(await invite(), ['Invite 1 players', false]);
    await page.click('.gm-check:has-text("Bo")');
    await script(page, 'table-invite', { answer: null });
    await clearLog(page);
    await page.click('[data-act="gm-table-invite"]');
    await settle(page);
    assert.deepEqual(await log(page), [{ action: 'table-invite',
      args: { kind: kind === 'Four in a Row' ? 'four' : 'dots', group: BIG, members: [BO], mode: 'app' } }]);
  }

  // Not fixed from a chat: the group can be changed, which starts the pick over.
  await page.click('.gm-back');
  await page.click('.gm-poster:has-text("Bluff Dice")');
  await page.click('.gm-pick:has-text("Lunch crew")');
  await page.click('.gm-check:has-text("Bo")');
  await page.click('text=Change group');
  assert.deepEqual(await cardNames(page, 'Choose a group'), ['Lunch crew', 'Everyone']);
  assert.deepEqual(await page.evaluate(() => [GS.group, GS.members]), [null, [ME]]);
  await page.click('.gm-pick:has-text("Everyone")');
  const order = ['Bo', 'Ev', 'Fay', 'P1', 'P2', 'P3', 'P4'];
  const seen = [await invite()];
  for (const name of order) {
    await page.click(`.gm-check:has-text("${name}")`);
    seen.push(await invite());
  }
  assert.deepEqual(seen, [['Invite 1 players', false], ['Invite 2 players', false], ...[3, 4, 5, 6, 7, 8].map((n) => [`Invite ${n} players`, true])]);
  const full = await checkRows(page);
  assert.deepEqual(full.filter((r) => r.enabled).map((r) => r.name), order, 'at eight only the chosen rows can change');
  await page.click('.gm-check:has-text("P4")');
  assert.deepEqual(await invite(), ['Invite 7 players', true]);
  assert.equal((await checkRows(page)).find((r) => r.name === 'P5').enabled, true);
  assert.equal(await page.textContent('.gm-seg button.on'), 'In person');
  await page.click('.gm-seg >> text=In app');
  assert.equal(await page.textContent('.gm-seg + p.sub'), 'Use the bid buttons. No speaking or typing needed.');
  await script(page, 'table-invite', { refuse: 'Everyone needs a Sorvane version with table games.' });
  await clearLog(page);
  await page.click('[data-act="gm-table-invite"]');
  await page.waitForFunction(() => !document.getElementById('toast').hidden);
  assert.deepEqual(await log(page), [{ action: 'table-invite',
    args: { kind: 'dice', group: BIG, members: [BO, EV, FAY, '00000000000000a1', '00000000000000a2', '00000000000000a3'], mode: 'app' } }]);
  assert.equal(await page.textContent('#toast'), 'Everyone needs a Sorvane version with table games.');
  assert.equal(await page.evaluate(() => GS.view), 'kind:dice');
  await done(page);
});

test('a group that is not in the state (left meanwhile) gives the pages without a group', async () => {
  const page = await open(crowd());
  const gone = 'g:00000000000000ee';
  const cases = [['Bluff Dice', 'Choose a group'], ['Four in a Row', 'Choose a friend'], ['Imposter', 'Choose a group']];
  for (const [kind, title] of cases) {
    await page.evaluate((g) => gameInvite(g), gone);
    await page.click(`#sheet .gm-poster:has-text("${kind}")`);
    const cards = await texts(page, '.gm-cols .card h3');
    assert.ok(cards.includes(title), `${kind}: ${cards}`);
    if (title === 'Choose a group') assert.deepEqual(await cardNames(page, title), ['Lunch crew', 'Everyone']);
  }
  await done(page);
});

async function openBoard(page, view, over = {}) {
  await setState(page, state({ ...over, table: [view] }));
  await reload(page);
  await page.evaluate((id) => openMatch('table', id), view.id);
  await page.waitForSelector('.gm-match');
}

test('boards send the edge, column or cell; illegal places and a pending game send nothing', async () => {
  const page = await open(state());
  const dotsCells = new Array(56).fill(0);
  dotsCells[1] = 1;
  dotsCells[21] = 2;
  const dotsLegal = [...Array(40).keys()].filter((e) => e !== 1 && e !== 21);
  const fourCells = new Array(42).fill(0);
  for (let r = 0; r < 6; r++) fourCells[r * 7 + 3] = 1 + (r % 2);
  fourCells[5 * 7 + 2] = 1;
  const cases = [
    ['dots', { cells: dotsCells, legal: dotsLegal }, ['[data-at="0"]', '[data-at="19"]', '[data-at="20"]', '[data-at="39"]'], ['0', '19', '20', '39']],
    ['four', { cells: fourCells, legal: [0, 1, 2, 4, 5, 6] },
      ['.gm-arrow >> nth=0', '.gm-arrow >> nth=6', '[aria-label="Row 5, column 3, empty"]', '[aria-label="Row 1, column 6, empty"]'], ['0', '6', '2', '5']],
    ['gomoku', { legal: [...Array(81).keys()], lastMove: 10 }, ['[aria-label="Row 5, column 5, empty"]', '[aria-label="Row 9, column 9, empty"]'], ['40', '80']],
    ['reversi', { legal: [19, 26, 37, 44] }, ['[aria-label="Row 3, column 4, empty"]', '[aria-label="Row 6, column 5, empty"]'], ['19', '44']],
  ];
  for (const [kind, over, clicks, values] of cases) {
    await openBoard(page, boardGame('b', kind, over));
    await clearLog(page);
    // An edge's box is a line without height or width: click its middle.
    for (const c of clicks) await page.click(`.gm-board-card ${c}`, { force: kind === 'dots' });
    await settle(page);
    assert.deepEqual((await log(page)).map((l) => l.args), values.map((v) => ({ id: 'b', action: 'move', value: v })), kind);
    const clickable = await page.$$eval('.gm-board-card [data-act="gm-move"]', (l) => l.length);
    assert.equal(clickable, kind === 'four' ? 6 + 6 * 6 - 1 : over.legal.length, kind);
  }

  // Where the edges are: 19 along the bottom right, 20 down from the first dot.
  await openBoard(page, boardGame('b', 'dots', { cells: dotsCells, legal: dotsLegal }));
  const at = (e) => page.$eval(`[data-at="${e}"] line.hit`, (l) => ['x1', 'y1', 'x2', 'y2'].map((k) => l.getAttribute(k)).join(' '));
  assert.deepEqual([await at(0), await at(19), await at(20), await at(39)], ['10 10 30 10', '70 90 90 90', '10 10 10 30', '90 70 90 90']);
  await clearLog(page);
  await page.click('.gm-edge >> nth=1', { force: true });
  await page.click('.gm-edge >> nth=21', { force: true });
  await settle(page);
  assert.deepEqual(await log(page), []);
  assert.deepEqual(await page.$$eval('.gm-edge.p1, .gm-edge.p2', (l) => l.map((e) => e.getAttribute('class'))), ['gm-edge p1', 'gm-edge p2']);

  // A full column of Four in a Row: its arrow and cells are inert.
  await openBoard(page, boardGame('b', 'four', { cells: fourCells, legal: [0, 1, 2, 4, 5, 6] }));
  assert.equal(await page.$eval('.gm-arrow >> nth=3', (b) => b.disabled), true);
  assert.equal(await page.getAttribute('.gm-arrow >> nth=3', 'aria-label'), 'Drop in column 4');
  assert.equal(await page.$$eval('.gm-grid [data-at="3"]', (l) => l.length), 0);
  // Reversi marks its legal cells; gomoku outlines the last move.
  await openBoard(page, boardGame('b', 'reversi', { legal: [19, 26, 37, 44] }));
  assert.equal(await page.$$eval('.gm-hint', (l) => l.length), 4);
  await openBoard(page, boardGame('b', 'gomoku', { legal: [1], lastMove: 10, cells: Object.assign(new Array(81).fill(0), { 10: 2 }) }));
  assert.equal(await page.getAttribute('.gm-cell.last', 'aria-label'), 'Row 2, column 2, cream');

  for (const kind of ['dots', 'four', 'gomoku', 'reversi']) {
    await openBoard(page, boardGame('b', kind, { pending: true, legal: [0, 1, 2] }));
    assert.equal(await page.textContent('.gm-status span'), 'Waiting for delivery…', kind);
    assert.equal(await page.$$eval('[data-act="gm-move"]', (l) => l.length), 0, kind);
  }
  await done(page);
});

test('board match: scores, captions, the lobby and the leave buttons', async () => {
  const withBea = { people: [...state().people, person(BEA, 'Bea')] };
  const page = await open(state(withBea));
  const dots = (over) => boardGame('d', 'dots', { members: [ME, BEA], accepted: [ME, BEA], scores: { [ME]: 3, [BEA]: 1 }, moves: 12, ...over });
  await openBoard(page, dots({ turn: BEA, myTurn: false }), withBea);
  assert.deepEqual(await texts(page, '.gm-panel .gm-player .gm-who span'), ['Blue · 3', 'Cream · 1']);
  assert.equal(await page.textContent('.gm-small-print'), 'Blue 3 · Cream 1 · 16 boxes');
  assert.deepEqual(await texts(page, '.gm-status > *'), ["Bea's turn", 'Waiting for the next move.']);
  assert.match(await page.getAttribute('.gm-panel .gm-player >> nth=1', 'class'), /\bon\b/);
  await openBoard(page, dots({ legal: [5] }));
  assert.deepEqual(await texts(page, '.gm-status > *'), ['Your turn', 'Click a line between two dots.']);

  const ends = [[ME, 'You win'], [BEA, 'Bea wins'], ['draw', "It's a draw"]];
  for (const [winner, caption] of ends) {
    await openBoard(page, dots({ phase: 'done', winner, canRemove: true, canLeave: false }), withBea);
    assert.equal(await page.textContent('.gm-banner'), caption);
    assert.deepEqual(await texts(page, '.gm-status > *'), [caption, 'Blue 3 · Cream 1 · 16 boxes']);
    assert.equal(await page.textContent('.gm-panel .gm-buttons'), 'Remove finished game');
  }

  const lobby = { phase: 'lobby', moves: 0, myTurn: false, members: [ME, BEA], accepted: [ME], isHost: true, canStart: false };
  await openBoard(page, boardGame('l', 'four', lobby));
  assert.equal(await page.textContent('.gm-lobby .gm-count'), '1/2 joined');
  assert.deepEqual(await texts(page, '.gm-lobby .gm-note'), ['Joined', 'Invited']);
  assert.deepEqual(await page.$$eval('.gm-lobby button', (l) => l.map((b) => [b.textContent, b.disabled])), [['Start game', true]]);
  assert.equal(await page.textContent('.gm-status span'), 'Everyone joins before the host starts.');
  await openBoard(page, boardGame('l', 'four', { ...lobby, accepted: [ME, BEA], canStart: true }));
  await clearLog(page);
  await page.click('.gm-lobby >> text=Start game');
  await settle(page);
  assert.deepEqual(await log(page), [{ action: 'table', args: { id: 'l', action: 'start' } }]);

  // Join comes from the view: an invitation canceled before the start offers none.
  const invited = { phase: 'lobby', moves: 0, myTurn: false, members: [BEA, ME], accepted: [BEA], host: BEA, isHost: false };
  await openBoard(page, boardGame('j', 'four', { ...invited, canJoin: true }));
  assert.deepEqual(await texts(page, '.gm-lobby button'), ['Join game']);
  await openBoard(page, boardGame('j', 'four', { ...invited, phase: 'canceled', canJoin: false, canRemove: true }));
  assert.ok(await page.$('.gm-lobby'));
  assert.deepEqual(await texts(page, '.gm-lobby button'), []);

  const buttons = [
    [{ ...invited, canJoin: true }, 'Decline invitation', false],
    [{}, 'Leave game', false],
    [{ pending: true }, 'Leave game', true],
    [{ phase: 'done', winner: ME, pending: true }, 'Leave game', true],
  ];
  for (const [over, label, off] of buttons) {
    await openBoard(page, boardGame('x', 'reversi', over));
    assert.deepEqual(await page.$eval('.gm-panel .gm-buttons button', (b) => [b.textContent, b.disabled]), [label, off], JSON.stringify(over));
  }
  await openBoard(page, boardGame('x', 'reversi', {}));
  await clearLog(page);
  await page.click('text=Leave game');
  assert.deepEqual(await texts(page, '#sheet h3, #sheet p, #sheet button'),
    ['Leave this game?', 'This ends the game for everyone. Your chat stays available.', 'Keep playing', 'Leave game']);
  await page.click('#sheet .btn.red');
  await settle(page);
  assert.deepEqual(await log(page), [{ action: 'table', args: { id: 'x', action: 'leave' } }]);
  await done(page);
});

async function openDice(page, view, over = {}) {
  await setState(page, state({ people: [...state().people, person(BEA, 'Bea')], ...over, table: [view] }));
  await reload(page);
  if (await page.evaluate(() => GS.view !== 'match')) await page.evaluate((id) => openMatch('table', id), view.id);
  await page.waitForSelector('.gm-dice');
}

test('the bid composer starts above the current bid and stays within the dice in play', async () => {
  const page = await open(state());
  const composer = () => page.evaluate(() => [document.querySelector('.gm-bid .gm-bid-q').textContent,
    document.querySelector('[data-act="gm-bid"]').textContent, !document.querySelector('[data-act="gm-bid"]').disabled]);
  const cases = [
    [null, ['1', 'Bid 1 × 1', true]],
    [{ quantity: 4, face: 6, bidder: BO }, ['5', 'Bid 5 × 1', true]],
    [{ quantity: 4, face: 3, bidder: BO }, ['4', 'Bid 4 × 4', true]],
    [{ quantity: 15, face: 6, bidder: BO }, ['16', 'Bid 16 × 1', false]],
  ];
  let rev = 1;
  for (const [bid, want] of cases) {
    await openDice(page, diceGame('d', { bid, revision: rev++, canChallenge: !!bid }));
    assert.deepEqual(await composer(), want, JSON.stringify(bid));
  }
  // Fewer at 1 and More at the dice in play stay put.
  await openDice(page, diceGame('d', { revision: rev++ }));
  await page.click('[title="Fewer"]');
  assert.equal((await composer())[0], '1');
  await openDice(page, diceGame('d', { revision: rev++, bid: { quantity: 14, face: 6, bidder: BO } }));
  assert.equal((await composer())[0], '15');
  await page.click('[title="More"]');
  assert.deepEqual(await composer(), ['15', 'Bid 15 × 1', true]);
  // Lower than the bid is not a bid; the same quantity with a higher face is.
  await openDice(page, diceGame('d', { revision: rev++, bid: { quantity: 4, face: 3, bidder: BO }, canChallenge: true }));
  await page.click('[title="Fewer"]');
  assert.deepEqual(await composer(), ['3', 'Bid 3 × 4', false]);
  await page.click('[title="More"]');
  await page.click('.gm-face >> nth=2');
  assert.deepEqual(await composer(), ['4', 'Bid 4 × 3', false]);
  await page.click('.gm-face >> nth=5');
  await clearLog(page);
  await page.click('[data-act="gm-bid"]');
  await settle(page);
  assert.deepEqual(await log(page), [{ action: 'table', args: { id: 'd', action: 'bid', value: '4:6' } }]);
  await openDice(page, diceGame('d', { revision: rev++, bid: { quantity: 4, face: 6, bidder: BO } }));
  await clearLog(page);
  await page.click('text=Bid 5 × 1');
  await settle(page);
  assert.deepEqual(await log(page), [{ action: 'table', args: { id: 'd', action: 'bid', value: '5:1' } }]);
  // Calling the bluff asks first.
  await openDice(page, diceGame('d', { revision: rev++, bid: { quantity: 4, face: 6, bidder: BO }, canChallenge: true }));
  await clearLog(page);
  await page.click('text=Call bluff · reveal all dice');
  assert.deepEqual(await texts(page, '#sheet h3, #sheet p'), ['Call this bluff?',
    "Everyone's dice will be revealed. The bidder or challenger loses one die."]);
  await page.click('#sheet >> text=Call bluff');
  await settle(page);
  assert.deepEqual(await log(page), [{ action: 'table', args: { id: 'd', action: 'challenge' } }]);
  await done(page);
});

test('Bluff Dice: private dice, watching, the reveal and a canceled game', async () => {
  const page = await open(state());
  const faces = () => page.$$eval('.gm-own .gm-die', (l) => l.map((d) => d.getAttribute('aria-label')));
  await openDice(page, diceGame('d', { myTurn: false, turn: BO }));
  assert.deepEqual(await faces(), new Array(5).fill('Hidden die'));
  await page.click('text=Peek at dice');
  assert.deepEqual(await faces(), ['Die 3', 'Die 1', 'Die 6', 'Die 6', 'Die 2']);
  assert.equal(await page.textContent('[data-act="gm-peek"]'), 'Hide dice');
  await openDice(page, diceGame('d', { myTurn: false, turn: BO, revision: 2 }));
  assert.deepEqual(await faces(), ['Die 3', 'Die 1', 'Die 6', 'Die 6', 'Die 2'], 'the same round keeps them shown');
  await openDice(page, diceGame('d', { myTurn: false, turn: BO, revision: 3, round: 2, dice: [4, 4, 5, 1, 2] }));
  assert.deepEqual(await faces(), new Array(5).fill('Hidden die'));
  assert.deepEqual(await texts(page, '.gm-status > *'), ["Bo's turn", 'Round 2 · 15 dice remaining']);
  assert.equal(await page.textContent('.gm-sub'), 'Lunch crew · Round 2 · 15 dice');

  await openDice(page, diceGame('d', { myTurn: false, turn: BO, round: 3, dice: [], sizes: { [ME]: 0, [BO]: 3, [BEA]: 2 }, totalDice: 5 }));
  assert.deepEqual(await page.$$eval('.gm-seat', (l) => l.map((s) => [s.querySelector('b').textContent, s.querySelector('em').textContent,
    s.querySelector(':scope > span:last-child').textContent])), [['You', '0', 'Watching'], ['Bo', '3', 'dice'], ['Bea', '2', 'dice']]);
  assert.equal(await page.textContent('.gm-own p'), "You're watching this game. Your friends are still playing.");
  assert.match(await page.getAttribute('.gm-seat >> nth=1', 'class'), /\bon\b/);

  const reveal = { phase: 'reveal', myTurn: false, bid: { quantity: 4, face: 5, bidder: BO }, actual: 3, loser: BEA, challenger: BEA,
    sizes: { [ME]: 5, [BO]: 5, [BEA]: 4 }, revealed: { [ME]: [5, 5, 1, 2, 3], [BO]: [6, 5, 2, 2, 4], [BEA]: [1, 1, 1, 3, 6] } };
  const losers = [
    [{}, 'Bea loses one die.'],
    [{ sizes: { [ME]: 5, [BO]: 5, [BEA]: 0 } }, 'Bea loses one die and will watch the rest of the game.'],
    [{ loser: ME, sizes: { [ME]: 4, [BO]: 5, [BEA]: 5 } }, 'You lose one die.'],
  ];
  for (const [over, line] of losers) {
    await openDice(page, diceGame('d', { ...reveal, ...over }));
    assert.equal(await page.textContent('.gm-bid-line'), 'Bid: 4 × 5 · Actual: 3');
    assert.equal(await page.textContent('.gm-loser'), line);
  }
  assert.deepEqual(await page.$$eval('.gm-rev-row', (l) => l.map((r) => [r.querySelector('b').textContent,
    [...r.querySelectorAll('.gm-die')].map((d) => d.getAttribute('aria-label').slice(4)).join('')])),
  [['You', '55123'], ['Bo', '65224'], ['Bea', '11136']]);
  assert.equal(await page.$('[data-a="roll"]'), null, 'only the host rolls');
  await openDice(page, diceGame('d', { ...reveal, canRoll: true }));
  await clearLog(page);
  await page.click('[data-a="roll"]');
  assert.equal(await page.textContent('[data-a="roll"]'), 'Next round');
  await settle(page);
  assert.deepEqual(await log(page), [{ action: 'table', args: { id: 'd', action: 'roll' } }]);

  await openDice(page, diceGame('d', { phase: 'canceled', myTurn: false, canRemove: true, canLeave: false }));
  assert.equal(await page.textContent('.gm-bid-line'), 'Bid: ? × ? · Actual: 0');
  assert.equal(await page.$('.gm-loser'), null);
  assert.deepEqual(await texts(page, '.gm-status > *'), ['Canceled', 'This game ended.']);
  assert.equal(await page.textContent('.gm-panel .gm-buttons'), 'Remove finished game');
  await done(page);
});

test("solo: Sor's turn asks once, 350 ms after it shows; levels and moves go out as the back end reads them", async () => {
  const page = await open(state({ solo: [soloMatch('four')] }), { clock: true });
  const t0 = await page.evaluate(() => Date.now());
  await page.clock.pauseAt(t0 + 1000);
  await page.evaluate(() => EXT_ACTIONS['gm-nav']({ dataset: { v: 'solo:four' } }));
  await setState(page, state({ solo: [soloMatch('four', 'friendly', { turn: 2, cells: Object.assign(new Array(42).fill(0), { 38: 1 }), lastMove: 3 }, 1)] }));
  await clearLog(page);
  await reload(page);
  assert.deepEqual(await texts(page, '.gm-status > *'), ['Sor is thinking…', 'You play Blue. Sor plays Cream. Leave anytime; your board stays here.']);
  assert.equal(await page.$$eval('[data-act="gm-move"]', (l) => l.length), 0);
  await page.clock.runFor(100);
  await page.evaluate(() => drawGames());
  await page.clock.runFor(100);
  await page.evaluate(() => { GS.json = ''; return loadGames(); });
  // Sor's answer makes it the user's turn again: nothing more goes out.
  await script(page, 'solo-bot', { state: state({ solo: [soloMatch('four', 'friendly', { turn: 1, legal: [0, 1, 2, 3, 4, 5, 6] }, 2)] }) });
  await page.clock.runFor(149);
  assert.deepEqual(await log(page), []);
  await page.clock.runFor(1);
  assert.deepEqual(await log(page), [{ action: 'solo-bot', args: { kind: 'four' } }]);
  await page.clock.runFor(1000);
  assert.deepEqual(await log(page), [{ action: 'solo-bot', args: { kind: 'four' } }]);
  assert.equal(await page.textContent('.gm-status b'), 'Your turn');
  await page.clock.resume();

  // The titles over a match's life.
  const titles = [[{ turn: 1 }, 'Your turn'], [{ winner: 0 }, "It's a draw"], [{ winner: 1 }, 'You win'], [{ winner: 2, turn: 1 }, 'Sor wins']];
  for (const [board, title] of titles) {
    await setState(page, state({ solo: [soloMatch('four', 'thoughtful', board, 9)] }));
    await reload(page);
    assert.equal(await page.textContent('.gm-status b'), title);
    assert.equal(await page.textContent('.gm-panel .gm-player >> nth=1 >> .gm-who span'), 'Thoughtful');
  }
  assert.equal(await page.textContent('.gm-banner'), 'Sor wins');

  // Reopening takes the saved level; a gomoku cell goes out as a number.
  await setState(page, state({ solo: [soloMatch('gomoku', 'thoughtful', { legal: [12, 13] }, 0)] }));
  await reload(page);
  await page.evaluate(() => { GS.level = 'friendly'; EXT_ACTIONS['gm-nav']({ dataset: { v: 'solo:gomoku' } }); });
  assert.equal(await page.textContent('.gm-seg button.on'), 'Thoughtful');
  assert.equal(await page.textContent('.gm-small-print'), 'Click an empty square to place your stone. · 0 moves');
  await clearLog(page);
  await page.click('[aria-label="Row 2, column 4, empty"]');
  await settle(page);
  assert.deepEqual(await log(page), [{ action: 'solo-play', args: { kind: 'gomoku', at: 12 } }]);

  // No match yet: choose how Sor plays, then start.
  await page.evaluate(() => EXT_ACTIONS['gm-nav']({ dataset: { v: 'solo:reversi' } }));
  assert.deepEqual(await texts(page, '.gm-board-card h2, .gm-board-card p'), ['Reversi', 'Pick how Sor plays, then start.']);
  assert.equal(await page.textContent('.gm-status b'), 'A little practice. A new challenge.');
  await page.click('.gm-seg >> text=Friendly');
  assert.equal(await page.textContent('.gm-seg button.on'), 'Friendly');
  await page.click('.gm-seg >> text=Thoughtful');
  assert.equal(await page.textContent('.gm-seg button.on'), 'Thoughtful');
  await clearLog(page);
  await page.click('text=Start solo game');
  await settle(page);
  assert.deepEqual(await log(page), [{ action: 'solo-start', args: { kind: 'reversi', level: 'thoughtful' } }]);
  await done(page);
});

test('names from the state stay text in seats, lobby rows and the kind page', async () => {
  const evil = '<img src=x>';
  const people = [...state().people, person(EVIL, evil)];
  const groups = [{ id: GROUP, name: '<b>g</b>', emoji: '👥', color: 0, members: [ME, EVIL, BO], admin: ME }];
  const page = await open(state({ people, groups }));
  const count = () => page.evaluate(() => document.querySelectorAll('img[src=x], .gm-screen b b').length);
  await openDice(page, diceGame('d', { members: [ME, EVIL, BO], sizes: { [ME]: 5, [EVIL]: 5, [BO]: 5 }, turn: EVIL, myTurn: false,
    bid: { quantity: 2, face: 3, bidder: EVIL } }), { people, groups });
  assert.equal(await count(), 0);
  assert.deepEqual(await texts(page, '.gm-seat b'), ['You', evil, 'Bo']);
  assert.equal(await page.textContent('.gm-bidbox .sub'), `${evil} bids`);
  await setState(page, state({ people, groups, table: [boardGame('l', 'four', { phase: 'lobby', members: [EVIL, ME], accepted: [EVIL], host: EVIL, isHost: false, canJoin: true, group: GROUP })] }));
  await reload(page);
  await page.evaluate(() => openMatch('table', 'l'));
  assert.equal(await count(), 0);
  assert.deepEqual(await texts(page, '.gm-lobby .gm-who b'), [evil, 'You']);
  assert.equal(await page.textContent('.gm-sub'), '<b>g</b>');
  await page.evaluate((g) => { closeSheet(); go('kind:dice', { group: g, members: [gMe()] }); }, GROUP);
  assert.equal(await count(), 0);
  assert.deepEqual(await texts(page, '.gm-check b'), [evil, 'Bo']);
  await done(page);
});

test('at 960×700 each board fits its card with square cells, and the screen does not scroll', async () => {
  const page = await open(state(), { viewport: { width: 960, height: 700 } });
  for (const kind of ['four', 'dots', 'gomoku', 'reversi']) {
    await openBoard(page, boardGame('b', kind, { legal: [0, 1] }));
    const m = await page.evaluate(() => {
      const card = document.querySelector('.gm-board-card').getBoundingClientRect();
      const board = document.querySelector('.gm-grid-wrap, .gm-dots').getBoundingClientRect();
      const cell = document.querySelector('.gm-cell');
      const c = cell ? cell.getBoundingClientRect() : null;
      const sc = document.querySelector('.gm-match');
      return {
        inside: board.left >= card.left - 0.5 && board.right <= card.right + 0.5 && board.top >= card.top - 0.5 && board.bottom <= card.bottom + 0.5,
        big: Math.max(board.width, board.height) >= Math.min(card.width, card.height) * 0.8,
        square: c ? Math.abs(c.width - c.height) < 1 : board.width === board.height,
        still: sc.scrollHeight <= sc.clientHeight && document.documentElement.scrollHeight <= window.innerHeight,
        panel: Math.round(document.querySelector('.gm-panel').getBoundingClientRect().width),
      };
    });
    assert.deepEqual(m, { inside: true, big: true, square: true, still: true, panel: 280 }, kind);
  }
  await done(page);
});
