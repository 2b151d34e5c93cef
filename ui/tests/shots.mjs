// Pictures of the frame for people to look at (not a test): 1120x760, light
// and dark, of the welcome screen, the radar tab with its rail, and the rail
// at 980 px. Written to $SORVANE_UI_SHOTS (default build/release/ui-shots).
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { serveUi, launch, snapshot, openPage } from './harness.mjs';

const out = path.resolve(process.env.SORVANE_UI_SHOTS || 'build/release/ui-shots');
await mkdir(out, { recursive: true });
const { server, base } = await serveUi();
const browser = await launch();
const busy = snapshot({
  radio: 'Looking for people nearby',
  mesh_count: 3,
  chats: [{ id: '#here', unread: 2 }, { id: 'p1', unread: 3 }, { id: 'p2', unread: 1, request: true }],
});
const screens = [
  ['welcome', snapshot({ onboarded: false, me: { ...snapshot().me, name: '' } }), 1120],
  ['radar', busy, 1120],
  ['rail-980', busy, 980],
];
try {
  for (const [name, snap, width] of screens) {
    for (const scheme of ['light', 'dark']) {
      const page = await openPage(browser, base, snap, { colorScheme: scheme, viewport: { width, height: 760 } });
      await page.evaluate(() => document.fonts.ready);
      const file = path.join(out, `${name}-${scheme}.png`);
      await page.screenshot({ path: file });
      console.log(`shots: ${file}`);
      await page.context().close();
    }
  }
} finally {
  await browser.close();
  server.close();
}
