// The radar, profile, settings and welcome screens against the program's own
// back end (the test host, seeded from ui/tests/seeds/): what the screens
// send is stored and comes back with the next refresh.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, startHost, openHostPage } from './harness.mjs';

const PROGRAM = process.env.UI_TEST_HOST;
let browser;
const hosts = [];

before(async () => {
  assert.ok(PROGRAM, 'UI_TEST_HOST is not set');
  browser = await launch();
});

after(async () => {
  if (browser) await browser.close();
  for (const h of hosts) await h.stop();
});

async function host(seed) {
  const h = await startHost(PROGRAM, { seed });
  hosts.push(h);
  return h;
}

function openPage(h) {
  return openHostPage(browser, h);
}

async function done(page) {
  assert.deepEqual(page.errors, []);
  await page.close();
}

const radar = () => ({
  quiet: document.querySelector('.radar-quiet') && document.querySelector('.radar-quiet').textContent,
  count: document.querySelector('.count-ring').textContent,
  word: document.querySelector('.count-card b').textContent,
  more: document.querySelector('.count-card .sub').textContent,
  blips: document.querySelectorAll('.radar .blip').length,
  far: document.querySelectorAll('.radar .blip.far').length,
  rows: document.querySelectorAll('.around .near-row').length,
  empty: !!document.querySelector('.near-empty'),
});

test('one person in direct reach and two through the mesh', async () => {
  const h = await host('radar-three');
  const page = await openPage(h);
  await page.waitForFunction(() => document.querySelectorAll('.radar .blip').length === 3);
  assert.deepEqual(await page.evaluate(radar), {
    quiet: null, count: '1', word: 'person right here', more: '2 more through the mesh', blips: 3, far: 2, rows: 3, empty: false,
  });
  const blips = await page.$$eval('.blip', (l) => l.map((b) => [b.querySelector('.tag').textContent, b.title, b.classList.contains('far')]));
  assert.deepEqual(blips, [['Mira', 'Mira · Right here', false], ['Ana', 'Ana · 2 hops away', true], ['Noor', 'Noor · 3 hops away', true]]);
  const sizes = await page.$$eval('.blip .av', (l) => l.map((a) => a.getBoundingClientRect().width));
  assert.ok(sizes[1] < sizes[0] && sizes[2] < sizes[0], `far blips are smaller: ${sizes}`);
  assert.equal(await page.evaluate(() => document.querySelector('.near-row .who .sub').textContent), 'Right here · Out on the bike');
  await done(page);
});

// The seed gives one person a 40-character name; cards carry at most 32
// characters, so the page gets 32 (the 40 are checked on the stand-in).
test('twenty people: fourteen blips, twenty rows, the longest name cut with an ellipsis', async () => {
  const h = await host('radar-crowd');
  const page = await openPage(h);
  await page.waitForFunction(() => document.querySelectorAll('.around .near-row').length === 20);
  const r = await page.evaluate(radar);
  assert.equal(r.blips, 14);
  assert.equal(r.rows, 20);
  assert.equal(r.count, '12');
  assert.equal(r.more, '8 more through the mesh');
  const cut = await page.evaluate(() => {
    const long = S.nearby.find((p) => p.name === 'Maximiliana Theodora Wolkenstein');
    const tag = document.querySelector(`.blip[data-id="${long.id}"] .tag`);
    const row = document.querySelector(`.who[data-id="${long.id}"] b`);
    return [tag, row].map((el) => ({ text: el.textContent === long.name, clipped: el.scrollWidth > el.clientWidth,
      ellipsis: getComputedStyle(el).textOverflow }));
  });
  for (const c of cut) assert.deepEqual(c, { text: true, clipped: true, ellipsis: 'ellipsis' });
  await done(page);
});

// One installation through its life: an empty radar, the settings, the
// profile and ghost mode, erasing everything, and the welcome screen of the
// new installation.
test('an installation with nobody in reach: radar, settings, profile, ghost mode, erase, welcome', async () => {
  const h = await host('radar-quiet');
  let page = await openPage(h);

  // The empty radar and its head.
  assert.deepEqual(await page.evaluate(radar), {
    quiet: 'Listening for Sorvane nearby…', count: '0', word: 'people right here', more: 'Over Bluetooth, no internet',
    blips: 0, far: 0, rows: 0, empty: true,
  });
  assert.equal(await page.evaluate(() => document.querySelector('.radar-head h1').childNodes[0].textContent), 'Hey Ada 👋');

  // Settings through the avatar menu.
  await page.click('[data-act="me-menu"]');
  await page.click('.pop-menu button:has-text("Settings")');
  await page.click('.cat[data-v="appearance"]');
  const tint = () => page.evaluate(() => document.querySelector('.sw[data-key="stickerTint"]').classList.contains('on'));
  assert.equal(await tint(), false);
  await page.click('.sw[data-key="stickerTint"]');
  await page.waitForFunction(() => S.sticker_tint === true && document.querySelector('.sw[data-key="stickerTint"]').classList.contains('on'));
  await page.click('.seg button[data-v="dark"]');
  await page.waitForFunction(() => S.theme === 'dark' && document.documentElement.dataset.theme === 'dark');
  await page.click('.seg button[data-v="light"]');
  await page.waitForFunction(() => S.theme === 'light' && document.documentElement.dataset.theme === 'light');

  await page.click('.back');
  await page.click('.cat[data-v="privacy"]');
  await page.waitForSelector('.key-row');
  // Each switch shown on is stored as "0" (the snapshot then says false), each shown off as "1".
  for (const [key, field] of [['readReceipts', 'read_receipts'], ['typing', 'typing_indicator'], ['carry', 'carry'], ['crossings', 'crossings']]) {
    assert.equal(await page.evaluate((f) => S[f], field), true, field);
    await page.click(`.sw[data-key="${key}"]`);
    await page.waitForFunction(([k, f]) => S[f] === false && !document.querySelector(`.sw[data-key="${k}"]`).classList.contains('on'), [key, field]);
    await page.click(`.sw[data-key="${key}"]`);
    await page.waitForFunction((f) => S[f] === true, field);
  }
  const privacy = await page.evaluate(() => ({
    id: document.querySelector('.id-line').textContent === S.id.match(/.{4}/g).join(' '),
    idLength: S.id.length,
    key: Array.from(document.querySelectorAll('.key-row img')).map((i) => i.alt).join('') === S.key.join(''),
    keyArt: Array.from(document.querySelectorAll('.key-row img')).every((i) => i.getAttribute('src') === `assets/safety/${SAFETY.indexOf(i.alt)}.webp`),
    pictures: document.querySelectorAll('.key-row img').length,
    blocked: Array.from(document.querySelectorAll('.person b')).map((b) => b.textContent),
  }));
  assert.deepEqual(privacy, { id: true, idLength: 16, key: true, keyArt: true, pictures: 6, blocked: ['Kai'] });
  await page.click('.person [data-act="block"]');
  await page.waitForFunction(() => !document.querySelector('.person'));
  assert.equal(await page.textContent('#toast'), 'Unblocked');
  assert.equal(await page.evaluate(() => ui.people.find((p) => p.name === 'Kai').blocked), false);
  assert.match(await page.evaluate(() => document.querySelectorAll('.card')[2].textContent), /Nobody\. Block someone from their profile or a chat\./);

  await page.click('.back');
  await page.click('.cat[data-v="about"]');
  const version = await page.evaluate(() => T.invoke('about', {}).then((a) => a.version));
  assert.equal(await page.evaluate(() => document.querySelector('.card h3').textContent), `Sorvane for desktop ${version}`);

  // The profile: saved trimmed, then ghost mode drops an unsaved edit.
  await page.click('[data-act="tab"][data-tab="radar"]');
  await page.click('[data-act="me-menu"]');
  await page.click('.pop-menu button:has-text("Profile")');
  await page.fill('#f-name', '  Ada L.  ');
  await page.fill('#f-status', ' Tea now ');
  await page.click('.interest[data-c="yoga"]');
  await page.click('#f-save');
  await page.waitForFunction(() => S.me.name === 'Ada L.');
  assert.equal(await page.textContent('#toast'), 'Profile saved');
  assert.deepEqual(await page.evaluate(() => [S.me.status, S.me.interests]), ['Tea now', ['music', 'books', 'yoga']]);
  await page.waitForFunction(() => document.querySelector('h1').childNodes[0].textContent === 'Ada L.');
  await page.fill('#f-name', 'Dropped');
  await page.click('[data-key="ghost"]');
  await page.waitForFunction(() => S.me.visible === false);
  assert.equal(await page.textContent('#toast'), 'Ghost mode on');
  await page.waitForFunction(() => document.getElementById('f-name').value === 'Ada L.');
  assert.equal(await page.evaluate(() => S.me.name), 'Ada L.');
  await page.click('[data-act="tab"][data-tab="radar"]');
  assert.equal(await page.textContent('.radar-quiet'), 'Ghost mode: you can see, but nobody sees you');

  // Erase everything: the confirmation, then the back end starts again.
  await page.click('[data-act="me-menu"]');
  await page.click('.pop-menu button:has-text("Settings")');
  await page.click('.cat[data-v="about"]');
  await page.click('[data-act="wipe"]');
  assert.equal(await page.textContent('#sheet h3'), 'Erase everything?');
  await page.click('#sheet [data-act="wipe-now"]');
  assert.match(await h.next(15000), /^restarted \d+$/);
  await page.reload();
  await page.waitForFunction(() => !document.getElementById('app').classList.contains('loading'));

  // The new installation: welcome, with 😎 and the colour the back end chose.
  const welcome = await page.evaluate(() => ({
    bare: document.getElementById('app').classList.contains('bare'),
    emoji: S.me.emoji,
    lit: document.querySelector('.emoji-btn.on').dataset.e,
    colour: Number(document.querySelector('.color-btn.on').dataset.c) === S.me.color,
  }));
  assert.deepEqual(welcome, { bare: true, emoji: '🙂', lit: '😎', colour: true });
  await page.fill('#f-name', '   ');
  await page.press('#f-name', 'Enter');
  assert.equal(await page.isDisabled('#f-save'), true);
  await page.fill('#f-name', 'Bea');
  for (let i = 0; i < 3; i++) h.control('changed');
  await page.waitForTimeout(300);
  assert.equal(await page.inputValue('#f-name'), 'Bea');
  await page.click('#f-save');
  await page.waitForSelector('.radar');
  const landed = await page.evaluate(() => ({
    bare: document.getElementById('app').classList.contains('bare'),
    rail: document.querySelectorAll('#rail .rail-item').length,
    name: S.me.name,
    emoji: S.me.emoji,
    toast: document.getElementById('toast').hidden,
  }));
  assert.deepEqual(landed, { bare: false, rail: 4, name: 'Bea', emoji: '😎', toast: true });
  await done(page);
});
