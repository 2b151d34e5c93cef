// Sheets and their actions against the program's own back end filled from
// seeds/everyday.json: what the sheets send is stored and comes back in the
// next answers.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openSeededPage, startHost } from './harness.mjs';

const PROGRAM = process.env.UI_TEST_HOST;
let host;
let browser;
let now;

before(async () => {
  assert.ok(PROGRAM, 'UI_TEST_HOST is not set');
  host = await startHost(PROGRAM, { seed: 'everyday' });
  now = await host.now();
  browser = await launch();
});

after(async () => {
  if (browser) await browser.close();
  if (host) await host.stop();
});

async function openPage() {
  const page = await openSeededPage(browser, host, now);
  await page.evaluate(() => T.invoke('open_chat', { id: null }));
  return page;
}

async function done(page) {
  assert.deepEqual(page.errors, []);
  await page.context().close();
}

const idOf = (page, name) => page.evaluate((n) => S.chats.find((c) => c.name === n).id, name);
const sheetShown = (page) => page.evaluate(() => !document.getElementById('sheet').hidden);
const person = (page) => page.evaluate(() => ({
  name: document.querySelector('.person-sheet .sheet-name').textContent,
  chip: document.querySelector('.person-top .chip').textContent,
  blue: document.querySelector('.person-top .chip').classList.contains('blue'),
  interests: [...document.querySelectorAll('.interest-chips .chip')].map((c) => c.textContent),
  safety: [...document.querySelectorAll('.safety-row img')].map((i) => [Number(i.getAttribute('src').match(/(\d+)\.webp/)[1]), i.alt, i.title]),
  note: document.querySelector('.safety-note').textContent,
  buttons: [...document.querySelectorAll('.sheet-actions button')].map((b) => [b.textContent, b.title]),
}));

function click(page, act, data) {
  return page.evaluate(([act, data]) => {
    const b = document.createElement('button');
    b.dataset.act = act;
    Object.assign(b.dataset, data);
    document.body.appendChild(b);
    b.click();
    b.remove();
  }, [act, data]);
}

test('person sheet: the safety code as six pictures, chips by reach, known interests, verify and block', async () => {
  const page = await openPage();
  const mira = await idOf(page, 'Mira');
  await page.evaluate((id) => openPerson(id), mira);
  await page.waitForSelector('.person-sheet');
  const m = await person(page);
  const safety = await page.evaluate((id) => T.invoke('chat', { id }).then((v) => v.safety), mira);
  assert.equal(safety.length, 6);
  assert.deepEqual(m.safety, await page.evaluate((s) => s.map((e) => [SAFETY.indexOf(e), e, e]), safety));
  assert.ok(m.safety.every((x) => x[0] >= 0), 'every emoji of the code is in the alphabet');
  assert.equal(m.note, "Compare these six Sors with the ones on Mira's screen. If they match, nobody is in the middle.");
  assert.deepEqual([m.name, m.chip, m.blue, m.interests], ['Mira', 'Right here', true, []]);
  assert.deepEqual(m.buttons, [['Message', ''], ['Wave', ''], ['Verify', 'Mark the safety code as checked'], ['Block', '']]);
  await page.click('.person-sheet [data-act="verify"]');
  await page.waitForFunction(() => document.querySelector('.person-sheet [data-act="verify"]').textContent === 'Verified');
  // The pointer still rests on the button, so the page's own tooltip holds its text.
  assert.equal(await page.evaluate(() => {
    const b = document.querySelector('.person-sheet [data-act="verify"]');
    return b.getAttribute('title') ?? b.dataset.tip;
  }), 'You checked the safety code');
  assert.equal(await page.evaluate((id) => T.invoke('person', { id }).then((p) => p.verified), mira), true);
  // Through the mesh, and one with a known interest.
  await page.evaluate(async (n) => openPerson(S.chats.find((c) => c.name === n) ? S.chats.find((c) => c.name === n).id
    : S.nearby.find((p) => p.name === n).id), 'Ana');
  await page.waitForFunction(() => document.querySelector('.person-sheet .sheet-name').textContent === 'Ana');
  const a = await person(page);
  assert.deepEqual([a.chip, a.blue, a.interests], ['3 hops away', false, ['Books']]);
  // Never in reach: last seen.
  const kai = await idOf(page, 'Kai');
  await page.evaluate((id) => openPerson(id), kai);
  await page.waitForFunction(() => document.querySelector('.person-sheet .sheet-name').textContent === 'Kai');
  const k = await person(page);
  const seen = await page.evaluate((id) => T.invoke('person', { id }).then((p) => 'Last seen ' + when(p.last_seen)), kai);
  assert.equal(k.chip, seen);
  await page.click('.person-sheet [data-act="block"]');
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Blocked');
  assert.equal(await sheetShown(page), false);
  assert.equal(await page.evaluate((id) => T.invoke('person', { id }).then((p) => p.blocked), kai), true);
  await page.evaluate((id) => openPerson(id), kai);
  await page.waitForFunction(() => document.querySelector('.person-sheet [data-act="block"]').textContent === 'Unblock');
  await page.click('.person-sheet [data-act="block"]');
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Unblocked');
  // An id the back end does not know opens nothing.
  await page.evaluate(() => openPerson('0123456789abcdef'));
  assert.equal(await sheetShown(page), false);
  await done(page);
});

test('timer sheet: Off lit, 1 hour stored as 3600 seconds, the sheet closed', async () => {
  const page = await openPage();
  const jon = await idOf(page, 'Jon');
  await page.evaluate((id) => openChat(id), jon);
  await page.click('.convo-head [data-act="timer"]');
  assert.equal(await page.textContent('#sheet h3'), 'Disappearing messages');
  assert.equal(await page.textContent('#sheet p'), 'New messages in this chat delete themselves on both sides after this long.');
  assert.deepEqual(await page.$$eval('[data-act="set-timer"].on', (l) => l.map((b) => b.textContent)), ['Off']);
  await page.click('[data-act="set-timer"][data-s="3600"]');
  assert.equal(await sheetShown(page), false);
  await page.waitForFunction((id) => T.invoke('person', { id }).then((p) => p.timer === 3600), jon);
  await page.evaluate((id) => openChat(id), jon);
  await page.click('.convo-head [data-act="timer"]');
  assert.deepEqual(await page.$$eval('[data-act="set-timer"].on', (l) => l.map((b) => b.textContent)), ['1 hour']);
  await done(page);
});

test('confirmations: delete of an own and another message, clear chat', async () => {
  const page = await openPage();
  const mira = await idOf(page, 'Mira');
  await page.evaluate((id) => openChat(id), mira);
  const own = await page.evaluate(() => chatView.messages.filter((m) => m.mine && m.kind === 'text').pop().id);
  const theirs = await page.evaluate(() => chatView.messages.filter((m) => !m.mine && m.kind === 'text').pop().id);
  await click(page, 'delete', { id: own });
  assert.equal(await page.textContent('#sheet p'), 'Delete it for everyone in this chat, or only on this laptop.');
  assert.deepEqual(await page.$$eval('#sheet button', (l) => l.map((b) => b.textContent)), ['Cancel', 'Delete for everyone', 'Delete for me']);
  await page.click('#sheet [data-act="delete-all"]');
  await page.waitForFunction((id) => T.invoke('chat', { id: ui.chat }).then((v) => v.messages.find((m) => m.id === id).kind === 'deleted'), own);
  await click(page, 'delete', { id: theirs });
  assert.equal(await page.textContent('#sheet p'), 'This removes it from this laptop only.');
  assert.deepEqual(await page.$$eval('#sheet button', (l) => l.map((b) => b.textContent)), ['Cancel', 'Delete for me']);
  await page.click('#sheet [data-act="close-sheet"]');
  // Clear a short chat.
  const kai = await idOf(page, 'Kai');
  await page.evaluate((id) => openChat(id), kai);
  await page.click('.convo-head [data-act="chat-menu"]');
  const labels = await page.$$eval('.pop-menu button', (l) => l.map((b) => b.textContent));
  assert.equal(labels.at(-1), 'Block');
  await page.click('.pop-menu button:has-text("Clear chat")');
  assert.deepEqual([await page.textContent('#sheet h3'), await page.textContent('#sheet p')],
    ['Clear this chat?', "Every message in it is removed from this laptop. Nobody else's copy changes."]);
  await page.click('#sheet [data-act="clear-now"]');
  await page.waitForFunction((id) => T.invoke('chat', { id }).then((v) => v.messages.length === 0), kai);
  await done(page);
});

test('a new group opens its chat; its member sheet; leaving it', async () => {
  const page = await openPage();
  await page.evaluate(() => switchTab('chats'));
  await click(page, 'new-group', {});
  await page.waitForSelector('#g-save[data-mode="new"]');
  const listed = await page.$$eval('.pick-name', (l) => l.map((x) => x.textContent));
  assert.ok(!listed.includes('Rex'), 'blocked people are not listed');
  await page.fill('#g-name', 'Lunch crew');
  await page.click('.pick:has-text("Jon")');
  await page.click('.pick:has-text("Ana")');
  assert.equal(await page.evaluate(() => [...document.querySelectorAll('.label-text')].pop().textContent), 'Who (2 picked, up to 31)');
  await page.click('#g-save');
  await page.waitForFunction(() => chatView && chatView.group && chatView.peer && chatView.peer.name === 'Lunch crew');
  assert.ok(await page.evaluate(() => ui.chat.startsWith('g:') && ui.tab === 'chats'));
  await page.click('.convo-head .av-btn');
  await page.waitForSelector('.members-sheet');
  const s = await page.evaluate(() => ({
    sub: document.querySelector('.members-sheet .person-top .sub').textContent,
    lines: [...document.querySelectorAll('.member')].map((m) => [m.querySelector('b').textContent, !!m.querySelector('.chip'), !!m.querySelector('[data-act="remove-member"]')]),
  }));
  assert.match(s.sub, /^3 members/);
  assert.deepEqual(s.lines.sort(), [['Ana', false, true], ['Jon', false, true], ['You', true, false]]);
  await page.click('.members-sheet [data-act="leave-group"]');
  assert.equal(await page.textContent('#sheet h3'), 'Leave this group?');
  await page.click('#sheet [data-act="leave-now"]');
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'You left the group');
  await page.waitForFunction(() => T.invoke('chat', { id: ui.chat }).then((v) => v.group.active === false));
  await done(page);
});
