// The board, the badge card, the find sheets, the games library and a chess
// match from the test host (the program's own back end filled from
// seeds/extras-board.json, seeds/find-request.json and
// seeds/chess-match.json), light and dark, 1120x760, compared with their
// references (pictures.mjs) as host-*. Needs UI_TEST_HOST.
import { launch, patience, startHost } from './harness.mjs';
import { pictureBook, still } from './pictures.mjs';

const program = process.env.UI_TEST_HOST;
if (!program) {
  console.error('UI_TEST_HOST is not set');
  process.exit(1);
}
const book = pictureBook();

const toProfileCard = async (p) => {
  await p.evaluate(() => switchTab('profile'));
  await p.waitForSelector('.official-card');
  await p.evaluate(() => document.querySelector('.official-card').scrollIntoView());
};
const toBoard = (p) => p.evaluate(() => { ui.tab = 'here'; ui.here = 'board'; render(); });
const shots = [
  ['extras-board', 'board-list', async (p) => {
    await toBoard(p);
    await p.waitForSelector('.post .thumb');
    await p.click('.post[data-id]');
  }],
  ['extras-board', 'board-editor', async (p) => {
    await toBoard(p);
    await p.click('.board-fab');
    await p.fill('[data-f="title"]', 'Spare charger, USB-C');
  }],
  ['extras-board', 'badge-card-none', (p) => toProfileCard(p)],
  ['find-request', 'badge-card-own', async (p) => {
    // Ben's request is answered in the first picture of this host; later ones have none.
    const ask = await p.waitForSelector('#sheet [data-act="find-answer"][data-v="0"]', { timeout: patience(3000) }).catch(() => null);
    if (ask) await ask.click();
    await toProfileCard(p);
  }],
  ['find-request', 'find-request', (p) => p.waitForSelector('#sheet [data-find-ask]')],
  ['extras-board', 'person-official', (p) => p.evaluate(() => openPerson(S.nearby.find((x) => x.emoji === '🐼').id))],
  ['extras-board', 'games-library', async (p) => {
    await p.click('#rail [data-tab=games]');
    await p.waitForFunction(() => GS.st !== null && document.querySelector('.gm-posters'));
  }],
];

const browser = await launch();
try {
  for (const [seed, name, go] of shots) {
    const host = await startHost(program, { seed });
    const now = await host.now();
    try {
      for (const scheme of ['light', 'dark']) {
        const context = await browser.newContext(still(scheme));
        const page = await context.newPage();
        page.setDefaultTimeout(patience(15000));
        await page.clock.install({ time: now });
        await page.goto(host.base + 'index.html');
        await page.waitForFunction(() => !document.getElementById('app').classList.contains('loading'));
        await go(page);
        await page.mouse.move(0, 0);
        await book.check(page, `host-${name}-${scheme}`);
        await context.close();
      }
    } finally {
      await host.stop();
    }
  }
  // Chess from the host (seeds/chess-match.json): Ada plays Ben, who answers
  // through the host's "chess" line; a light and a dark page on one host,
  // pictured at each stage.
  await chessShots(browser);
} finally {
  await browser.close();
}
book.finish('host-feature-shots.mjs');

async function chessShots(browser) {
  const host = await startHost(program, { seed: 'chess-match' });
  const now = await host.now();
  const pages = [];
  try {
    for (const scheme of ['light', 'dark']) {
      const context = await browser.newContext(still(scheme));
      const page = await context.newPage();
      page.setDefaultTimeout(patience(15000));
      await page.clock.install({ time: now });
      await page.goto(host.base + 'index.html');
      await page.waitForFunction(() => !document.getElementById('app').classList.contains('loading'));
      await page.click('#rail [data-tab=games]');
      await page.waitForFunction(() => GS.st !== null && GS.st.people.some((p) => p.gm && p.reachable));
      pages.push([scheme, page]);
    }
    const [, ada] = pages[0];
    const ben = await ada.evaluate(() => GS.st.people.find((p) => p.name === 'Ben').id);
    const chess = (args) => ada.evaluate((a) => ext('games', 'chess', a), args);
    // Every page holds the newest game in play with `n` moves; `settled`:
    // nothing of Ada's pending (Ben takes in what she sent only when he acts).
    const played = (n, settled = true) => Promise.all(pages.map(([, p]) => p.waitForFunction(([k, s]) => {
      const g = GS.st && GS.st.chess.slice().sort((a, b) => b.created - a.created)[0];
      return g && g.moves.length === k && g.phase === 'play' && !(s && g.pending);
    }, [n, settled])));
    // Ada's move from the page's side, then Ben's answer.
    const turn = async (mine, his, n) => {
      await chess({ id: game, action: 'move', move: mine });
      await played(n + 1, false);
      host.control(`chess ben move ${his}`);
      await played(n + 2);
    };
    const shoot = async (name, act) => {
      for (const [scheme, page] of pages) {
        await page.evaluate((id) => { closeSheet(); GS.sel = null; openMatch('chess', id); }, game);
        await page.waitForSelector('.gm-match');
        if (act) await act(page);
        await page.mouse.move(0, 0);
        await book.check(page, `host-chess-${name}-${scheme}`);
      }
    };

    let game = (await ada.evaluate((id) => ext('games', 'chess-invite', { peer: id }), ben)).id;
    host.control('chess ben accept');
    await played(0);
    await shoot('white-selecting', (p) => p.click('.gm-sq[data-sq=e2]'));
    const line = [['a2a4', 'h7h6'], ['a4a5', 'h6h5'], ['a5a6', 'h5h4'], ['a6b7', 'h4h3']];
    for (let i = 0; i < line.length; i++) await turn(line[i][0], line[i][1], 2 * i);
    await shoot('promotion', async (p) => {
      await p.click('.gm-sq[data-sq=b7]');
      await p.click('.gm-sq[data-sq=a8]');
      await p.waitForSelector('#sheet .gm-promo');
    });
    host.control('chess ben resign');
    await Promise.all(pages.map(([, p]) => p.waitForFunction((id) => {
      const g = GS.st.chess.find((x) => x.id === id);
      return g && g.result && !g.pending;
    }, game)));
    await shoot('ended');

    // Ben invites Ada, who plays Black: check after three moves.
    await ada.evaluate((id) => ext('games', 'remove', { kind: 'chess', id }), game);
    host.control('chess ben invite');
    game = await ada.evaluate(async () => {
      for (;;) {
        await loadGames();
        const g = GS.st.chess.find((x) => x.phase === 'offer');
        if (g) return g.id;
        await new Promise((r) => setTimeout(r, 100));
      }
    });
    await chess({ id: game, action: 'accept' });
    await played(0, false);
    host.control('chess ben move e2e4');
    await played(1);
    await chess({ id: game, action: 'move', move: 'd7d5' });
    await played(2, false);
    host.control('chess ben move f1b5');
    await played(3);
    await shoot('black-in-check');
  } finally {
    for (const [, page] of pages) await page.context().close();
    await host.stop();
  }
}
