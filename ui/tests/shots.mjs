// The frame's pictures from the program's own back end through the test
// host, compared with their references (pictures.mjs): 1120x760, light and
// dark, of the welcome screen (a new installation), the radar tab with its
// rail and the rail at 980 px (the installation of seeds/everyday.json). The
// page's clock is held at the back end's start, so times read as they would.
import { launch, patience, startHost } from './harness.mjs';
import { pictureBook, still } from './pictures.mjs';

const PROGRAM = process.env.UI_TEST_HOST;
if (!PROGRAM) throw new Error('UI_TEST_HOST is not set');
const book = pictureBook();

const screens = [
  ['welcome', null, 'radar', 1120],
  ['radar', 'everyday', 'radar', 1120],
  ['rail-980', 'everyday', 'radar', 980],
];
const browser = await launch();
try {
  for (const [name, seed, tab, width] of screens) {
    const host = await startHost(PROGRAM, { seed });
    try {
      const now = await host.now();
      for (const scheme of ['light', 'dark']) {
        const context = await browser.newContext(still(scheme, width));
        const page = await context.newPage();
        page.setDefaultTimeout(patience(15000));
        await page.clock.setFixedTime(now);
        await page.goto(host.base + 'index.html');
        await page.waitForFunction(() => !document.getElementById('app').classList.contains('loading'));
        if (seed) await page.evaluate((t) => switchTab(t), tab);
        // A new installation's colour is drawn at random: the picture holds one.
        else await page.evaluate(() => { theForm().color = 1; redrawForm(); });
        await book.check(page, `${name}-${scheme}`);
        await context.close();
      }
    } finally {
      await host.stop();
    }
  }
} finally {
  await browser.close();
}
book.finish('shots.mjs');
