// The Games tab against the program's own games module, on an installation
// filled from seeds/extras-board.json: the library from the real state, its
// pictures as the host serves them, the screen calls of entering and leaving
// the tab, and what "Start a game" offers people whose cards carry no game
// capabilities.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, startHost, openHostPage } from './harness.mjs';

const PROGRAM = process.env.UI_TEST_HOST;
let host;
let browser;

before(async () => {
  assert.ok(PROGRAM, 'UI_TEST_HOST is not set');
  host = await startHost(PROGRAM, { seed: 'extras-board' });
  browser = await launch();
});

after(async () => {
  if (browser) await browser.close();
  if (host) await host.stop();
});

test('the real library: eight posters with their pictures, no games yet, and one screen call each way', async () => {
  const page = await openHostPage(browser, host);
  const before = (await host.counts()).screen || 0;
  await page.click('#rail [data-tab=games]');
  await page.waitForFunction(() => GS.st !== null && document.querySelector('.gm-posters'));
  const lib = await page.evaluate(() => ({
    titles: [...document.querySelectorAll('.gm-posters .gm-poster .gm-ptitle')].map((t) => t.textContent),
    empty: document.querySelector('.gm-empty .empty-title').textContent,
    chess: GS.st.chess.length + GS.st.table.length + GS.st.imposter.length,
    error: GS.st.error,
  }));
  assert.deepEqual(lib.titles, ['Chess', 'Imposter', 'Four in a Row', 'Reversi', 'Bluff Dice', 'Dots and Boxes', 'Gomoku',
    'More games']);
  assert.equal(lib.empty, 'No games yet');
  assert.equal(lib.chess, 0);
  assert.equal(lib.error, null);
  // Every picture of the screen comes from the host as an image.
  await page.waitForFunction(() => [...document.querySelectorAll('#main img')].every((i) => i.complete));
  const broken = await page.evaluate(() => [...document.querySelectorAll('#main img')]
    .filter((i) => !(i.naturalWidth > 0)).map((i) => i.getAttribute('src')));
  assert.deepEqual(broken, []);
  assert.equal((await host.counts()).screen - before, 1, 'entering the tab: one screen call');

  await page.click('#rail [data-tab=chats]');
  await page.waitForFunction(() => ui.tab === 'chats');
  await page.waitForTimeout(200);
  assert.equal((await host.counts()).screen - before, 2, 'leaving it: one more, no others');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('"Start a game" with people whose cards carry no game capabilities: every poster off, and why', async () => {
  const page = await openHostPage(browser, host);
  await page.click('#rail [data-tab=games]');
  await page.waitForFunction(() => GS.st !== null);
  const ben = await page.evaluate(() => GS.st.people.find((p) => p.name === 'Ben'));
  assert.ok(ben, 'the games state lists the people');
  assert.deepEqual([ben.accepted, ben.reachable, ben.gm, ben.gt], [true, true, false, false]);
  await page.evaluate((id) => gameInvite(id), ben.id);
  const sheet = await page.evaluate(() => ({
    title: document.querySelector('#sheet h3').textContent,
    text: [...document.querySelectorAll('#sheet p.sub')].map((p) => p.textContent),
    on: [...document.querySelectorAll('#sheet .gm-poster')].map((p) => !p.disabled),
  }));
  assert.equal(sheet.title, 'Play with Ben');
  assert.deepEqual(sheet.on, [false, false, false, false, false]);
  assert.equal(sheet.text[1], 'Both of you need a Sorvane version with games and must accept each other in Chats.');
  assert.deepEqual(page.errors, []);
  await page.close();
});

// A match with a seeded person who plays (seeds/chess-match.json: Ben's card
// carries the game tags; the host's "chess" line answers for him).
test('a chess match with a seeded player: invite, he accepts, e2e4 from the page, his reply on the board', async () => {
  const match = await startHost(PROGRAM, { seed: 'chess-match' });
  try {
    const page = await openHostPage(browser, match);
    await page.click('#rail [data-tab=games]');
    await page.waitForFunction(() => GS.st !== null && GS.st.people.some((p) => p.name === 'Ben' && p.gm && p.reachable));
    await page.click('[data-act="gm-nav"][data-v="chess"]');
    await page.click('.gm-person >> text=Invite');
    await page.click('#sheet >> text=Send invitation');
    await page.waitForFunction(() => GS.view === 'match' && document.querySelector('.gm-status b'));
    assert.equal(await page.textContent('.gm-status b'), 'Invitation sent · waiting for your friend');

    match.control('chess ben accept');
    await page.waitForFunction(() => document.querySelector('.gm-board.live'));
    assert.equal(await page.textContent('.gm-status b'), 'Your turn');
    await page.click('.gm-sq[data-sq=e2]');
    await page.click('.gm-sq[data-sq=e4]');
    await page.waitForFunction(() => GS.st.chess[0].moves.length === 1);

    match.control('chess ben move e7e5');
    await page.waitForFunction(() => GS.st.chess[0].moves.length === 2 && document.querySelector('.gm-board.live'));
    const seen = await page.evaluate(() => ({
      caption: document.querySelector('.gm-status b').textContent,
      squares: ['e2', 'e4', 'e7', 'e5'].map((s) => document.querySelector(`.gm-sq[data-sq=${s}]`).getAttribute('aria-label')),
      last: [...document.querySelectorAll('.gm-sq.last')].map((s) => s.dataset.sq).sort(),
      moves: [...document.querySelectorAll('.gm-mrow')].map((r) => r.textContent),
    }));
    assert.deepEqual(seen, {
      caption: 'Your turn',
      squares: ['e2', 'e4, White pawn', 'e7', 'e5, Black pawn'],
      last: ['e5', 'e7'],
      moves: ['1.e2e4e7e5'],
    });
    assert.deepEqual(page.errors, []);
    await page.close();
  } finally {
    await match.stop();
  }
});
