// Pictures of the board, the badge card, the find sheets and the games
// library from the test host (the program's own back end filled from
// seeds/extras-board.json and seeds/find-request.json), light and dark,
// 1120x760, for people to look at (not a test). Needs UI_TEST_HOST.
// Written to $SORVANE_UI_SHOTS (default build/release/ui-shots) as host-*.png.
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { launch, startHost } from './harness.mjs';

const program = process.env.UI_TEST_HOST;
if (!program) {
  console.error('UI_TEST_HOST is not set');
  process.exit(1);
}
const out = path.resolve(process.env.SORVANE_UI_SHOTS || 'build/release/ui-shots');
await mkdir(out, { recursive: true });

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
    const ask = await p.waitForSelector('#sheet [data-act="find-answer"][data-v="0"]', { timeout: 3000 }).catch(() => null);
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
        const context = await browser.newContext({ viewport: { width: 1120, height: 760 }, colorScheme: scheme,
          timezoneId: 'UTC', locale: 'en-GB' });
        const page = await context.newPage();
        page.setDefaultTimeout(15000);
        await page.clock.install({ time: now });
        await page.goto(host.base + 'index.html');
        await page.waitForFunction(() => !document.getElementById('app').classList.contains('loading'));
        await go(page);
        await page.waitForTimeout(300);
        await page.evaluate(() => document.fonts.ready);
        await page.screenshot({ path: path.join(out, `host-${name}-${scheme}.png`) });
        await context.close();
      }
    } finally {
      await host.stop();
    }
  }
} finally {
  await browser.close();
}
console.log(`host pictures in ${out}`);
