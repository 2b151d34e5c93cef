// Pictures of the sheets, menus and the reaction pop for people to look at
// (not a test), from the program's own back end filled from
// seeds/everyday.json: 1120x760, light and dark, with the page's clock fixed
// at the back end's start. Written to $SORVANE_UI_SHOTS (default build/release/ui-shots).
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { launch, startHost } from './harness.mjs';

const PROGRAM = process.env.UI_TEST_HOST;
if (!PROGRAM) throw new Error('UI_TEST_HOST is not set');
const out = path.resolve(process.env.SORVANE_UI_SHOTS || 'build/release/ui-shots');
await mkdir(out, { recursive: true });

const chat = (name) => async (page) => {
  await page.evaluate((n) => openChat(S.chats.find((c) => c.name === n).id), name);
};
const screens = [
  ['sheet-person', 1120, async (page) => { await page.evaluate(() => openPerson(S.chats.find((c) => c.name === 'Mira').id)); }],
  ['sheet-timer', 1120, async (page) => { await chat('Jon')(page); await page.click('.convo-head [data-act="timer"]'); }],
  ['sheet-delete-own', 1120, async (page) => {
    await chat('Mira')(page);
    await page.evaluate(() => askDelete(chatView.messages.filter((m) => m.mine && m.kind === 'text').pop().id));
  }],
  ['menu-chat', 1120, async (page) => { await chat('Trail crew')(page); await page.click('.convo-head [data-act="chat-menu"]'); }],
  ['pop-reaction', 1120, async (page) => {
    await chat('Mira')(page);
    const last = page.locator('.m:not(.mine)').last();
    await last.hover();
    await last.locator('[data-act="react-pop"]').click();
  }],
  ['sheet-new-group', 1120, async (page) => {
    await page.evaluate(async () => { await loadPeople(); startGroupForm('new'); ui.gform.name = 'Lunch crew';
      ui.gform.members = ui.people.filter((p) => !p.blocked).slice(0, 2).map((p) => p.id); groupSheet('new'); });
  }],
  ['sheet-members', 1120, async (page) => { await chat('Trail crew')(page); await page.evaluate(() => membersSheet()); }],
];

const browser = await launch();
const host = await startHost(PROGRAM, { seed: 'everyday' });
try {
  const now = await host.now();
  for (const [name, width, show] of screens) {
    for (const scheme of ['light', 'dark']) {
      const context = await browser.newContext({ colorScheme: scheme, viewport: { width, height: 760 } });
      const page = await context.newPage();
      page.setDefaultTimeout(15000);
      await page.clock.setFixedTime(now);
      await page.goto(host.base + 'index.html');
      await page.waitForFunction(() => !document.getElementById('app').classList.contains('loading'));
      await show(page);
      if (!(await page.$('.react-pop'))) await page.mouse.move(0, 0);
      await page.evaluate(() => document.fonts.ready);
      await new Promise((r) => setTimeout(r, 300));
      const file = path.join(out, `${name}-${scheme}.png`);
      await page.screenshot({ path: file });
      console.log(`shots: ${file}`);
      await context.close();
    }
  }
} finally {
  await host.stop();
  await browser.close();
}
