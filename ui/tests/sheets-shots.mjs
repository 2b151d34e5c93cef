// The sheets, menus and the reaction pop compared with their references
// (pictures.mjs), from the program's own back end filled from
// seeds/everyday.json: 1120x760, light and dark, with the page's clock held
// at the back end's start. Every confirmation is among them.
import { launch, startHost } from './harness.mjs';
import { pictureBook, pictureHost } from './pictures.mjs';

const PROGRAM = process.env.UI_TEST_HOST;
if (!PROGRAM) throw new Error('UI_TEST_HOST is not set');
const book = pictureBook();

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
  }, { pointer: true }],
  // The back end lists people most recently seen first, which moves with its
  // running clock among those in reach: the pick lists are put in name order.
  ['sheet-new-group', 1120, async (page) => {
    await page.evaluate(async () => { await loadPeople(); ui.people.sort((a, b) => a.name.localeCompare(b.name)); startGroupForm('new'); ui.gform.name = 'Lunch crew';
      ui.gform.members = ui.people.filter((p) => !p.blocked).slice(0, 2).map((p) => p.id); groupSheet('new'); });
  }],
  ['sheet-members', 1120, async (page) => { await chat('Trail crew')(page); await page.evaluate(() => membersSheet()); }],
  ['sheet-delete-theirs', 1120, async (page) => {
    await chat('Mira')(page);
    await page.evaluate(() => askDelete(chatView.messages.filter((m) => !m.mine && m.kind === 'text').pop().id));
  }],
  ['sheet-clear', 1120, async (page) => { await chat('Jon')(page); await page.evaluate(() => askClear(ui.chat)); }],
  ['sheet-leave', 1120, async (page) => { await chat('Trail crew')(page); await page.evaluate(() => askLeave(ui.chat)); }],
  ['sheet-erase', 1120, async (page) => {
    await page.evaluate(async () => { await switchTab('settings'); await openSettings('about'); });
    await page.click('[data-act="wipe"]');
  }],
  ['sheet-group-rename', 1120, async (page) => {
    await chat('Trail crew')(page);
    await page.evaluate(async () => { await loadPeople(); startGroupForm('rename', ui.chat); groupSheet('rename', ui.chat); });
  }],
  ['sheet-group-add', 1120, async (page) => {
    await chat('Trail crew')(page);
    await page.evaluate(async () => { await loadPeople(); ui.people.sort((a, b) => a.name.localeCompare(b.name)); startGroupForm('add', ui.chat); groupSheet('add', ui.chat); });
  }],
];

const browser = await launch();
try {
  await pictureHost(browser, startHost, PROGRAM, 'everyday', screens, book);
} finally {
  await browser.close();
}
book.finish('sheets-shots.mjs');
