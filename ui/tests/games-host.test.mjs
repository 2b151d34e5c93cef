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
