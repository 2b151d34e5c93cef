// Pictures of the frame for people to look at (not a test), taken from the
// program's own back end through the test host: 1120x760, light and dark, of
// the welcome screen (a new installation), the radar tab with its rail and
// the rail at 980 px (the installation of seeds/everyday.json). The page's
// clock is set to the back end's, so times read as they would. Written to
// $SORVANE_UI_SHOTS (default build/release/ui-shots).
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { launch, startHost } from './harness.mjs';

const PROGRAM = process.env.UI_TEST_HOST;
if (!PROGRAM) throw new Error('UI_TEST_HOST is not set');
const out = path.resolve(process.env.SORVANE_UI_SHOTS || 'build/release/ui-shots');
await mkdir(out, { recursive: true });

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
        const context = await browser.newContext({ colorScheme: scheme, viewport: { width, height: 760 } });
        const page = await context.newPage();
        page.setDefaultTimeout(15000);
        await page.clock.setFixedTime(now);
        await page.goto(host.base + 'index.html');
        await page.waitForFunction(() => !document.getElementById('app').classList.contains('loading'));
        if (seed) await page.evaluate((t) => switchTab(t), tab);
        await page.evaluate(() => document.fonts.ready);
        const file = path.join(out, `${name}-${scheme}.png`);
        await page.screenshot({ path: file });
        console.log(`shots: ${file}`);
        await context.close();
      }
    } finally {
      await host.stop();
    }
  }
} finally {
  await browser.close();
}
