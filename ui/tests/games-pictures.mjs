// Draws games screens from the stand-in games module, light and dark, for the
// picture scripts, and compares each with its reference (pictures.mjs): each
// screen is [name, games state, step that shows it, window size (1120x760
// unless given)].
import { serveUi, launch, snapshot, openPage } from './harness.mjs';
import { pictureBook, still } from './pictures.mjs';

// The stand-in's games hold times: the page's clock stays at this instant.
const NOW = Date.UTC(2026, 5, 12, 15, 30);

export async function pictureGames(screens, label) {
  const book = pictureBook();
  const { server, base } = await serveUi();
  const browser = await launch();
  try {
    for (const [name, st, show, size = [1120, 760]] of screens) {
      for (const scheme of ['light', 'dark']) {
        const page = await openPage(browser, base, snapshot({ theme: scheme }), { clock: NOW, ...still(scheme, ...size) });
        await page.clock.setFixedTime(NOW);
        await page.evaluate((s) => {
          window.__host.answers.ext = (a) => (a.action === 'state' ? JSON.parse(JSON.stringify(s)) : null);
        }, st);
        await page.click('#rail [data-tab=games]');
        await page.waitForFunction(() => GS.st !== null);
        await show(page);
        await page.mouse.move(0, 0);
        await book.check(page, `${name}-${scheme}`);
        await page.context().close();
      }
    }
  } finally {
    await browser.close();
    server.close();
  }
  return book.finish(label);
}
