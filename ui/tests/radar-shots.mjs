// The radar, profile and settings screens compared with their references
// (pictures.mjs), from the program's own back end through the test host,
// filled from ui/tests/seeds/: light and dark, 1120x760 (the radar also at
// 980 px), the page's clock held at the back end's start. The radar in its
// three states: nobody in reach, an everyday day, a crowd.
import { launch, patience, startHost } from './harness.mjs';
import { pictureBook, still } from './pictures.mjs';

const PROGRAM = process.env.UI_TEST_HOST;
if (!PROGRAM) throw new Error('UI_TEST_HOST is not set');
const book = pictureBook();

const toProfile = (p) => p.evaluate(() => switchTab('profile'));
const toSettings = (p) => p.evaluate(() => switchTab('settings'));
const toCategory = (cat) => (p) => p.evaluate(async (c) => {
  await switchTab('settings');
  await openSettings(c);
}, cat);

const shots = [
  ['radar-seeded', 'everyday', 1120, null],
  ['radar-empty', 'radar-quiet', 1120, null],
  ['radar-20', 'radar-crowd', 1120, null],
  ['radar-980', 'everyday', 980, null],
  // The welcome screen of a new installation is among the frame's pictures (shots.mjs).
  ['profile', 'everyday', 1120, toProfile],
  ['settings', 'everyday', 1120, toSettings],
  ['appearance', 'everyday', 1120, toCategory('appearance')],
  ['notifications', 'everyday', 1120, toCategory('notifications')],
  ['privacy', 'radar-quiet', 1120, toCategory('privacy')],
  ['this-laptop', 'everyday', 1120, toCategory('about')],
];
const browser = await launch();
const hosts = {};
try {
  for (const [name, seed, width, go] of shots) {
    if (!hosts[seed]) {
      const host = await startHost(PROGRAM, { seed });
      hosts[seed] = { host, now: await host.now() };
    }
    const { host, now } = hosts[seed];
    for (const scheme of ['light', 'dark']) {
      const context = await browser.newContext(still(scheme, width));
      const page = await context.newPage();
      page.setDefaultTimeout(patience(15000));
      await page.clock.setFixedTime(now);
      await page.goto(host.base + 'index.html');
      await page.waitForFunction(() => !document.getElementById('app').classList.contains('loading'));
      if (go) await go(page);
      await page.mouse.move(0, 0);
      await book.check(page, `${name}-${scheme}`);
      await context.close();
    }
  }
} finally {
  await browser.close();
  for (const { host } of Object.values(hosts)) await host.stop();
}
book.finish('radar-shots.mjs');
