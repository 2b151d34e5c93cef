// Official badges against the scripted stand-in: verified names and one seal
// everywhere, the person-sheet chip, the profile card (paste, install, code,
// copy, remove), and badge texts that stay text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveUi, launch, snapshot, openPage, nearbyPeer } from './harness.mjs';

let server;
let base;
let browser;

before(async () => {
  ({ server, base } = await serveUi());
  browser = await launch();
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
});

const ANN = '1111222233334444';
const BADGE = { name: 'Dr Ann Lee', role: 'Venue staff', issuer: 'Hall Events', gender: 'f', expires: 1767225600 };

function withOfficial(badge = BADGE) {
  const s = snapshot({
    nearby: [nearbyPeer(ANN, 'annie', 1, -50)],
    chats: [{ id: ANN, name: 'annie', emoji: '🐼', color: 2, reachable: true, request: false, pinned: false, archived: false,
      group: false, snippet: 'hi', ts: 1, unread: 0, mine: false, status: 0 }],
  });
  if (badge) s.ext.badges.officials[ANN] = badge;
  return s;
}

async function done(page) {
  assert.deepEqual(page.errors, []);
  await page.context().close();
}

async function emitTimes(page, n) {
  for (let i = 0; i < n; i++) {
    const before = await page.evaluate(() => window.__host.count('snapshot'));
    await page.evaluate(() => window.__host.emit());
    await page.waitForFunction((b) => window.__host.count('snapshot') > b, before);
    await page.waitForTimeout(30);
  }
}

test('an official shows its verified name and one seal on the radar, the chat row and the sheet chip', async () => {
  const page = await openPage(browser, base, withOfficial(), { locale: 'en-GB', timezoneId: 'UTC' });
  await emitTimes(page, 5);
  assert.equal(await page.textContent(`.blip[data-id="${ANN}"] .tag`), 'Dr Ann Lee');
  assert.equal(await page.locator(`.blip[data-id="${ANN}"] .tag .seal`).count(), 1);
  await page.evaluate((id) => {
    const h = window.__host;
    const plain = h.chat;
    h.chat = (c) => ({ ...plain(c), peer: { id, name: 'annie', emoji: '🐼', color: 2, gender: 'm', accepted: true } });
    h.answers.open_chat = () => null;
    h.answers.typing = () => null;
    return openChat(id);
  }, ANN);
  await emitTimes(page, 5);
  assert.equal(await page.locator(`.convo-head .who[data-id="${ANN}"] .seal`).count(), 1);
  assert.match(await page.textContent(`.convo-head .who[data-id="${ANN}"]`), /Dr Ann Lee/);
  assert.equal(await page.textContent(`.row[data-id="${ANN}"] .top b`), 'Dr Ann Lee');
  assert.equal(await page.locator(`.row[data-id="${ANN}"] .top b .seal`).count(), 1);
  const chip = await page.evaluate((id) => {
    const sh = document.getElementById('sheet');
    sh.innerHTML = '<div class="card sheet-card"><div class="profile-top"><h3>annie</h3></div>' +
      personExtras({ id, name: 'annie', accepted: true, interests: [] }, null, null) + '</div>';
    sh.hidden = false;
    return sh.querySelector('.badge-chip').textContent;
  }, ANN);
  assert.equal(chip, 'Venue staff · verified by Hall Events');
  await page.waitForFunction(() => document.querySelector('#sheet .profile-top h3 .seal'));
  assert.equal(await page.textContent('#sheet .profile-top h3'), 'Dr Ann Lee');
  assert.equal(await page.evaluate(() => fmtDate(1767225600)), '1 Jan 2026');

  // The badge goes: the typed name comes back, without seals.
  await page.evaluate(() => { window.__host.snap.ext.badges.officials = {}; });
  await emitTimes(page, 1);
  assert.equal(await page.textContent(`.row[data-id="${ANN}"] .top b`), 'annie');
  assert.equal(await page.locator('#main .seal').count(), 0);
  await done(page);
});

test('a badge without gender leaves the typed gender; badge texts stay text', async () => {
  const bad = '<img src=x onerror="window.__pwned=1">"';
  const page = await openPage(browser, base, withOfficial({ name: bad, role: bad, issuer: bad, gender: null, expires: 1767225600 }));
  const r = await page.evaluate((id) => {
    const p = { id, name: 'x', gender: 'm' };
    officialPerson(p);
    const sh = document.getElementById('sheet');
    sh.innerHTML = '<div class="profile-top"><h3>x</h3></div>' + badgeExtras(p);
    return p.gender;
  }, ANN);
  assert.equal(r, 'm');
  await page.waitForFunction(() => document.querySelector('#sheet .profile-top h3 .seal'));
  assert.equal(await page.textContent(`.blip[data-id="${ANN}"] .tag`), bad);
  assert.equal(await page.textContent('#sheet .profile-top h3'), bad);
  assert.equal(await page.locator('img[src="x"]').count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await done(page);
});

test('the profile card pastes, refuses, installs, shows the code and copies', async () => {
  const page = await openPage(browser, base, snapshot());
  await page.evaluate(() => {
    const h = window.__host;
    h.answers.ext = (a) => {
      if (a.action === 'code') return { code: 'sorvane-id:{"n":"Ada"}', key: 'sorvane-key:AAAA' };
      if (a.action === 'import') {
        if (a.args.text === 'good') {
          h.snap.ext.badges.mine = { name: 'Ada Official', role: 'Host', issuer: 'Hall', gender: null, expires: 1767225600 };
          return { ok: true, msg: 'Badge installed' };
        }
        if (a.args.text === 'broken') return Promise.reject('unknown action import');
        return { ok: false, msg: 'This credential was issued to another device' };
      }
      return null;
    };
  });
  await page.evaluate(() => switchTab('profile'));
  assert.match(await page.textContent('.official-card'), /Get verified/);

  await page.click('[data-act="badge-paste"][data-v="1"]');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'badge-paste');
  await page.fill('#badge-paste', '   ');
  await page.click('[data-act="badge-import"]');
  assert.equal(await page.textContent('.badge-note.bad'), 'Paste the credential you were sent first.');
  assert.equal(await page.evaluate(() => window.__host.calls.filter((c) => c.cmd === 'ext').length), 0);

  // A half-pasted credential and its focus survive refreshes.
  await page.fill('#badge-paste', 'half pasted');
  await page.evaluate(() => { window.__host.emit(); renderProfile(); });
  await page.waitForTimeout(50);
  assert.equal(await page.inputValue('#badge-paste'), 'half pasted');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'badge-paste');

  await page.fill('#badge-paste', 'wrong');
  await page.click('[data-act="badge-import"]');
  await page.waitForSelector('.badge-note.bad');
  assert.equal(await page.textContent('.badge-note.bad'), 'This credential was issued to another device');
  assert.equal(await page.inputValue('#badge-paste'), 'wrong');

  // A rejected call has no {ok, msg}: its text shows in red.
  await page.fill('#badge-paste', 'broken');
  await page.click('[data-act="badge-import"]');
  await page.waitForFunction(() => document.querySelector('.badge-note.bad').textContent === 'unknown action import');

  await page.fill('#badge-paste', 'good');
  await page.click('[data-act="badge-import"]');
  await page.waitForSelector('.badge-note.ok');
  assert.equal(await page.textContent('.badge-note.ok'), 'Badge installed');
  assert.equal(await page.locator('#badge-paste').count(), 0);
  assert.match(await page.textContent('.oc-tiles'), /Ada Official/);

  await page.click('[data-act="badge-code"]');
  await page.waitForSelector('.badge-code code');
  assert.equal(await page.textContent('.badge-code code'), 'sorvane-id:{"n":"Ada"}');
  await page.evaluate(() => { Object.defineProperty(navigator, 'clipboard', { value: { writeText: () => Promise.reject(new Error('no')) } }); });
  await page.click('[data-act="badge-copy"]');
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Couldn\'t copy: select the text instead');
  await page.click('.badge-code [data-act="badge-code"]');
  assert.equal(await page.locator('.badge-code').count(), 0);

  await page.click('[data-act="badge-remove"]');
  assert.match(await page.textContent('#sheet'), /Remove official badge\?/);
  await page.click('[data-act="badge-remove-now"]');
  await page.waitForFunction(() => window.__host.calls.some((c) => c.cmd === 'ext' && c.args.action === 'remove'));
  await done(page);
});
