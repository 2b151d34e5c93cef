// Draws games screens from the stand-in games module, light and dark, for the
// picture scripts: each screen is [name, games state, step that shows it].
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { serveUi, launch, snapshot, openPage } from './harness.mjs';

export async function pictureGames(screens) {
  const out = path.resolve(process.env.SORVANE_UI_SHOTS || 'build/release/ui-shots');
  await mkdir(out, { recursive: true });
  const { server, base } = await serveUi();
  const browser = await launch();
  try {
    for (const [name, st, show] of screens) {
      for (const scheme of ['light', 'dark']) {
        const page = await openPage(browser, base, snapshot({ theme: scheme }), { colorScheme: scheme });
        await page.evaluate((s) => {
          window.__host.answers.ext = (a) => (a.action === 'state' ? JSON.parse(JSON.stringify(s)) : null);
        }, st);
        await page.click('#rail [data-tab=games]');
        await page.waitForFunction(() => GS.st !== null);
        await show(page);
        await page.waitForTimeout(200);
        await page.screenshot({ path: path.join(out, `${name}-${scheme}.png`) });
        await page.context().close();
      }
    }
  } finally {
    await browser.close();
    server.close();
  }
}
