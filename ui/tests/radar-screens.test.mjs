// The welcome, profile and settings screens in Chromium against the scripted
// stand-in: the form and its live preview, saving, interests, ghost mode,
// the switches and theme, the key and id, the blocked list, the version and
// erasing everything.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { serveUi, launch, snapshot, openPage } from './harness.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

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

async function done(page) {
  assert.deepEqual(page.errors, []);
  await page.context().close();
}

// The stand-in keeps what the page saves, as the back end does, and
// announces it with "changed".
async function keepSaves(page) {
  await page.evaluate(() => {
    const h = window.__host;
    h.answers.set_profile = (a) => {
      const name = String(a.me.name).trim();
      if (name) {
        h.snap.me = { ...a.me, name };
        h.snap.onboarded = true;
        setTimeout(() => h.emit(), 0);
      }
      return null;
    };
    h.answers.set_pref = () => null;
  });
}

const sent = (page, cmd) => page.evaluate((c) => window.__host.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);

const fresh = () => snapshot({ onboarded: false, me: { name: '', emoji: '🙂', color: 3, status: '', gender: '', interests: [], visible: true } });

test('the welcome screen: texts, placeholders and the empty preview', async () => {
  const page = await openPage(browser, base, fresh());
  const r = await page.evaluate(() => ({
    h1: document.querySelector('.welcome h1').childNodes[0].textContent,
    sub: document.querySelector('.welcome h1 span').textContent,
    text: document.querySelector('.welcome-text').textContent,
    button: document.getElementById('f-save').textContent,
    disabled: document.getElementById('f-save').disabled,
    name: document.getElementById('f-name').placeholder,
    status: document.getElementById('f-status').placeholder,
    limits: [document.getElementById('f-name').maxLength, document.getElementById('f-status').maxLength],
    pvName: document.getElementById('pv-name').textContent,
    pvStatus: document.getElementById('pv-status').textContent,
    emoji: document.querySelector('.emoji-btn.on').dataset.e,
    emojis: document.querySelectorAll('.emoji-btn').length,
    color: document.querySelector('.color-btn.on').dataset.c,
    colours: Array.from(document.querySelectorAll('.color-btn')).map((b) => b.title),
    interests: document.querySelectorAll('.interest').length,
    gender: !!document.getElementById('f-gender'),
    mascot: document.querySelector('.welcome .mascot').getAttribute('src'),
  }));
  assert.deepEqual(r, {
    h1: 'Welcome to Sorvane',
    sub: 'Chat with people around you',
    text: 'A messenger that works only over Bluetooth. No account, no phone number, no internet: your laptop talks straight to phones and laptops nearby, end-to-end encrypted.',
    button: 'Let\'s go',
    disabled: true,
    name: 'What should people call you?',
    status: 'Here for the music',
    limits: [32, 80],
    pvName: 'Your name',
    pvStatus: 'How you appear to people nearby',
    // A new installation carries 🙂, which is not an avatar choice; the colour the back end chose stays.
    emoji: '😎',
    emojis: 24,
    color: '3',
    colours: ['Colour 1', 'Colour 2', 'Colour 3', 'Colour 4', 'Colour 5', 'Colour 6', 'Colour 7', 'Colour 8'],
    interests: 0,
    gender: false,
    mascot: 'assets/sor/sor_hi.webp',
  });
  await done(page);
});

test('a name of spaces keeps Let\'s go disabled and Enter does nothing; a typed name survives refreshes and a colour choice', async () => {
  const page = await openPage(browser, base, fresh());
  await keepSaves(page);
  await page.fill('#f-name', '   ');
  assert.equal(await page.isDisabled('#f-save'), true);
  await page.press('#f-name', 'Enter');
  await page.waitForTimeout(50);
  assert.deepEqual(await sent(page, 'set_profile'), []);
  await page.fill('#f-name', 'Ada');
  await page.fill('#f-status', 'On the train');
  assert.equal(await page.isDisabled('#f-save'), false);
  assert.deepEqual(await page.evaluate(() => [document.getElementById('pv-name').textContent, document.getElementById('pv-status').textContent]),
    ['Ada', 'On the train']);
  const before = await page.evaluate(() => window.__host.count('snapshot'));
  for (let i = 0; i < 3; i++) await page.evaluate(() => refresh());
  assert.equal(await page.evaluate(() => window.__host.count('snapshot')), before + 3);
  assert.equal(await page.inputValue('#f-name'), 'Ada');
  await page.click('.color-btn[data-c="5"]');
  await page.click('.emoji-btn[data-e="🐙"]');
  assert.equal(await page.inputValue('#f-name'), 'Ada');
  assert.equal(await page.inputValue('#f-status'), 'On the train');
  assert.equal(await page.evaluate(() => document.querySelector('.color-btn.on').dataset.c), '5');
  await done(page);
});

test('Let\'s go (or Enter) saves the trimmed profile and lands on the radar without a toast', async () => {
  for (const how of ['click', 'enter']) {
    const page = await openPage(browser, base, fresh());
    await keepSaves(page);
    await page.fill('#f-name', '  Ada  ');
    await page.fill('#f-status', '  Here  ');
    await page.click('.emoji-btn[data-e="🦊"]');
    if (how === 'click') await page.click('#f-save');
    else await page.press('#f-status', 'Enter');
    await page.waitForFunction(() => !!document.querySelector('.radar'));
    assert.deepEqual(await sent(page, 'set_profile'), [{
      me: { name: 'Ada', status: 'Here', emoji: '🦊', color: 3, gender: '', interests: [], visible: true },
    }]);
    const r = await page.evaluate(() => ({
      bare: document.getElementById('app').classList.contains('bare'),
      rail: document.querySelectorAll('#rail .rail-item').length,
      tab: ui.tab,
      toast: document.getElementById('toast').hidden,
      form: ui.form,
    }));
    assert.deepEqual(r, { bare: false, rail: 4, tab: 'radar', toast: true, form: null });
    await done(page);
  }
});

test('the profile screen saves trimmed fields with interests and gender and says "Profile saved"', async () => {
  const page = await openPage(browser, base, snapshot({ me: { ...snapshot().me, emoji: '🙂', interests: ['music'] } }));
  await keepSaves(page);
  await page.click('[data-act="me-menu"]');
  await page.click('.pop-menu button:has-text("Profile")');
  await page.waitForSelector('#f-name');
  const head = await page.evaluate(() => ({
    back: document.querySelector('.back').textContent,
    h1: document.querySelector('h1').childNodes[0].textContent,
    sub: document.querySelector('h1 span').textContent,
    lead: document.querySelector('.card-lead').textContent,
    emoji: document.querySelector('.emoji-btn.on').dataset.e,
    interests: Array.from(document.querySelectorAll('.interest')).map((b) => b.textContent),
    art: Array.from(document.querySelectorAll('.interest')).filter((b) => !b.querySelector('img')).map((b) => b.dataset.c),
    standIns: ['coffee', 'comedy'].map((k) => document.querySelector(`.interest[data-c="${k}"] img`).getAttribute('src')),
    genders: Array.from(document.querySelectorAll('#f-gender option')).map((o) => `${o.value}:${o.textContent}`),
    button: document.getElementById('f-save').textContent,
  }));
  assert.deepEqual(head, {
    back: 'Radar',
    h1: 'Ada',
    sub: 'Your profile',
    lead: 'People nearby running Sorvane see this card. It\'s signed with this laptop\'s key.',
    emoji: '😎',
    interests: ['Coffee', 'Music', 'Gaming', 'Sports', 'Fitness', 'Books', 'Movies', 'Art', 'Tech', 'Travel', 'Food',
      'Photography', 'Hiking', 'Dance', 'Startups', 'Fashion', 'Anime', 'Pets', 'Cars', 'Cooking', 'Yoga', 'Languages',
      'Comedy', 'Volunteering'],
    // Every chip carries a picture: the two without art of their own show the reaction picture of the same thing.
    art: [],
    standIns: ['assets/reaction/9.webp', 'assets/reaction/2.webp'],
    genders: [':Not specified', 'm:Male', 'f:Female', 'x:Non-binary'],
    button: 'Save profile',
  });
  await page.fill('#f-name', ' Ada Lovelace ');
  await page.fill('#f-status', '\tEngines ');
  await page.selectOption('#f-gender', 'f');
  await page.click('.interest[data-c="coffee"]');
  await page.click('#f-save');
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Profile saved' && !document.getElementById('toast').hidden);
  assert.deepEqual(await sent(page, 'set_profile'), [{
    me: { name: 'Ada Lovelace', status: 'Engines', emoji: '😎', color: 1, gender: 'f', interests: ['music', 'coffee'], visible: true },
  }]);
  // Drawn again from the saved profile by the refresh after "changed".
  await page.waitForFunction(() => document.querySelector('h1').childNodes[0].textContent === 'Ada Lovelace');
  assert.equal(await page.inputValue('#f-status'), 'Engines');
  await page.fill('#f-name', '  ');
  assert.equal(await page.isDisabled('#f-save'), true);
  await page.evaluate(() => saveProfile());
  assert.equal((await sent(page, 'set_profile')).length, 1);
  await done(page);
});

test('interests: at most five, a new one goes to the end, a chosen one comes off', async () => {
  const page = await openPage(browser, base, snapshot({ me: { ...snapshot().me, interests: ['tech', 'music', 'art', 'yoga'] } }));
  await page.evaluate(() => switchTab('profile'));
  await page.click('.interest[data-c="coffee"]');
  assert.deepEqual(await page.evaluate(() => ui.form.interests), ['tech', 'music', 'art', 'yoga', 'coffee']);
  await page.click('.interest[data-c="pets"]');
  assert.equal(await page.textContent('#toast'), 'Up to five interests');
  assert.deepEqual(await page.evaluate(() => ui.form.interests), ['tech', 'music', 'art', 'yoga', 'coffee']);
  assert.equal(await page.locator('.interest.on').count(), 5);
  await page.click('.interest[data-c="music"]');
  await page.click('.interest[data-c="pets"]');
  assert.deepEqual(await page.evaluate(() => ui.form.interests), ['tech', 'art', 'yoga', 'coffee', 'pets']);
  assert.deepEqual(await page.$$eval('.interest.on', (l) => l.map((b) => b.dataset.c)), ['coffee', 'art', 'tech', 'pets', 'yoga']);
  await done(page);
});

test('ghost mode on the profile: set_profile with visible false, "Ghost mode on", the unsaved name dropped', async () => {
  const page = await openPage(browser, base, snapshot({ me: { ...snapshot().me, status: 'Hi', interests: ['art'] } }));
  await keepSaves(page);
  await page.evaluate(() => switchTab('profile'));
  await page.fill('#f-name', 'Not saved');
  await page.click('[data-act="toggle"][data-key="ghost"]');
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Ghost mode on');
  assert.deepEqual(await sent(page, 'set_profile'), [{
    me: { name: 'Ada', emoji: '🦊', color: 1, status: 'Hi', gender: '', interests: ['art'], visible: false },
  }]);
  await page.waitForFunction(() => document.querySelector('[data-key="ghost"]').classList.contains('on'));
  assert.equal(await page.inputValue('#f-name'), 'Ada');
  await page.click('[data-act="toggle"][data-key="ghost"]');
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Ghost mode off');
  assert.equal((await sent(page, 'set_profile'))[1].me.visible, true);
  await done(page);
});

test('a refresh while the name field has the focus leaves the profile form alone', async () => {
  const page = await openPage(browser, base);
  await page.evaluate(() => switchTab('profile'));
  await page.click('#f-name');
  await page.keyboard.type(' B');
  const writes = await page.evaluate(async () => {
    let n = 0;
    const obs = new MutationObserver((rs) => { n += rs.length; });
    obs.observe(document.getElementById('main'), { childList: true, subtree: true, attributes: true });
    window.__host.snap.me = { ...window.__host.snap.me, name: 'Changed elsewhere' };
    await refresh();
    obs.disconnect();
    return n;
  });
  // Only the preview line follows typing; nothing else was written.
  assert.equal(writes, 0);
  assert.equal(await page.inputValue('#f-name'), 'Ada B');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'f-name');
  await done(page);
});

test('the settings list: four categories with their titles and subtitles, and back', async () => {
  const page = await openPage(browser, base);
  await page.evaluate(() => switchTab('settings'));
  const r = await page.evaluate(() => ({
    back: document.querySelector('.back').textContent,
    h1: document.querySelector('h1').childNodes[0].textContent,
    sub: document.querySelector('h1 span').textContent,
    cats: Array.from(document.querySelectorAll('.cat')).map((c) => [c.dataset.v, c.querySelector('b').textContent, c.querySelector('.sub').textContent,
      c.querySelector('.cat-icon .i').dataset.icon.replace('assets/icons/', '')]),
  }));
  assert.deepEqual(r, {
    back: 'Radar', h1: 'Settings', sub: 'Sorvane on this laptop',
    cats: [
      ['appearance', 'Appearance', 'Light, dark or follow your computer', 'Sun.webp'],
      ['notifications', 'Notifications', 'Alerts when Sorvane is in the background', 'Bell.webp'],
      ['privacy', 'Privacy & security', 'Ghost mode, receipts, blocked people, your key', 'Shield.webp'],
      ['about', 'This laptop', 'Version, your ID, erase everything', 'Sparkle.webp'],
    ],
  });
  await page.click('.cat[data-v="notifications"]');
  const cat = await page.evaluate(() => ({
    back: document.querySelector('.back').textContent,
    h1: document.querySelector('h1').childNodes[0].textContent,
    line: document.querySelector('h1 span').getBoundingClientRect().height > 0,
    text: document.querySelector('.card > p.sub').textContent,
  }));
  assert.deepEqual(cat, {
    back: 'Settings', h1: 'Notifications', line: true,
    text: 'Keep Sorvane open (it can sit minimised) to stay reachable: like the phone app, it only works while it runs.',
  });
  // Each category's page says under its title what the category holds, where the list has its line.
  const heads = {};
  await page.evaluate(() => { window.__host.answers.people = () => []; });
  for (const c of ['appearance', 'notifications', 'privacy', 'about']) {
    await page.evaluate((v) => openSettings(v), c);
    heads[c] = await page.evaluate(() => document.querySelector('h1 span').textContent);
  }
  assert.deepEqual(heads, { appearance: 'Light, dark or follow your computer', notifications: 'Alerts when Sorvane is in the background',
    privacy: 'Ghost mode, receipts, blocked people, your key', about: 'Version, your ID, erase everything' });
  await page.evaluate(() => openSettings('notifications'));
  await page.click('.back');
  assert.equal(await page.locator('.cat').count(), 4);
  await page.click('.back');
  await page.waitForFunction(() => ui.tab === 'radar');
  await done(page);
});

const SWITCHES = [
  ['appearance', 'stickerTint', 'Stickers in my colour', 'Sors you send are drawn in your avatar colour instead of Bluetooth blue'],
  ['notifications', 'notifications', 'Notifications', 'A desktop notification when a message arrives and Sorvane is in the background'],
  ['privacy', 'ghost', 'Ghost mode', 'See who\'s around without showing up on anyone\'s radar'],
  ['privacy', 'readReceipts', 'Read receipts', 'Let people you chat with see when you have read their messages'],
  ['privacy', 'typing', 'Typing indicator', 'Show people when you are typing to them'],
  ['privacy', 'carry', 'Carry messages for others', 'Hold a few small sealed messages for people nearby until their friend comes in range'],
  ['privacy', 'crossings', 'Remember crossed paths', 'Count how often you pass people this week (kept on this laptop only)'],
];

async function switchesOf(page) {
  const out = {};
  for (const cat of ['appearance', 'notifications', 'privacy']) {
    await page.evaluate((c) => openSettings(c), cat);
    Object.assign(out, await page.evaluate(() => Object.fromEntries(Array.from(document.querySelectorAll('.sw-row')).map((r) => {
      const b = r.querySelector('.sw');
      return [b.dataset.key, { title: r.querySelector('b').textContent, sub: r.querySelector('.sub').textContent,
        on: b.classList.contains('on'), pressed: b.getAttribute('aria-pressed') }];
    }))));
  }
  return out;
}

test('the switches show the snapshot and send "0" when shown on, "1" when shown off; the page waits for the refresh', async () => {
  const page = await openPage(browser, base, snapshot({ read_receipts: false, carry: true, crossings: false }));
  await keepSaves(page);
  await page.evaluate(() => { window.__host.answers.people = () => []; });
  await page.evaluate(() => switchTab('settings'));
  const shown = await switchesOf(page);
  const on = { stickerTint: false, notifications: true, ghost: false, readReceipts: false, typing: true, carry: true, crossings: false };
  for (const [, key, title, sub] of SWITCHES) {
    assert.deepEqual(shown[key], { title, sub, on: on[key], pressed: String(on[key]) }, key);
  }
  for (const [cat, key] of SWITCHES) {
    if (key === 'ghost') continue;
    await page.evaluate((c) => openSettings(c), cat);
    await page.click(`.sw[data-key="${key}"]`);
  }
  const prefs = await sent(page, 'set_pref');
  assert.deepEqual(prefs, [
    { key: 'stickerTint', value: '1' }, { key: 'notifications', value: '0' }, { key: 'readReceipts', value: '1' },
    { key: 'typing', value: '0' }, { key: 'carry', value: '0' }, { key: 'crossings', value: '1' },
  ]);
  // Nothing changes on the page until the back end reports it.
  assert.equal(await page.evaluate(() => document.querySelector('.sw[data-key="crossings"]').classList.contains('on')), false);
  await page.evaluate(() => { window.__host.snap.crossings = true; window.__host.snap.sticker_tint = true; window.__host.emit(); });
  await page.waitForFunction(() => document.querySelector('.sw[data-key="crossings"]').classList.contains('on'));
  // The sticker tint is on only when reported exactly true.
  for (const [v, want] of [[true, true], [false, false], [undefined, false], ['1', false]]) {
    await page.evaluate((x) => { S.sticker_tint = x; openSettings('appearance'); }, v);
    assert.equal(await page.evaluate(() => document.querySelector('.sw[data-key="stickerTint"]').classList.contains('on')), want, String(v));
  }
  await done(page);
});

test('the theme buttons send the theme and light the snapshot\'s one', async () => {
  const page = await openPage(browser, base, snapshot({ theme: 'dark' }));
  await keepSaves(page);
  await page.evaluate(async () => { await switchTab('settings'); await openSettings('appearance'); });
  const r = await page.evaluate(() => ({
    title: document.querySelector('.card h3').textContent,
    text: document.querySelector('.card p.sub').textContent,
    seg: Array.from(document.querySelectorAll('.seg button')).map((b) => [b.textContent, b.dataset.v, b.classList.contains('on')]),
  }));
  assert.deepEqual(r, {
    title: 'Theme', text: 'Follow your computer, or pick one.',
    seg: [['Light', 'light', false], ['Dark', 'dark', true], ['Device', 'system', false]],
  });
  await page.click('.seg button[data-v="light"]');
  await page.click('.seg button[data-v="system"]');
  assert.deepEqual(await sent(page, 'set_pref'), [{ key: 'theme', value: 'light' }, { key: 'theme', value: 'system' }]);
  assert.equal(await page.evaluate(() => document.querySelector('.seg button.on').dataset.v), 'dark');
  await done(page);
});

test('privacy shows the key as safety pictures and the id in groups of four; unblocking removes the row', async () => {
  const key = ['🐶', '🍕', '⚓', '❄️', '🧲', '⭐'];
  const page = await openPage(browser, base, snapshot({ id: '0123456789abcdef', key }));
  await page.evaluate(() => {
    const h = window.__host;
    h.people = [
      { id: 'ab12ab12ab12ab12', name: 'Kai', emoji: '🐸', color: 4, blocked: true },
      { id: 'cd34cd34cd34cd34', name: 'Uma', emoji: '🐼', color: 2, blocked: false },
    ];
    h.answers.people = () => h.people;
    h.answers.person = (a) => h.people.find((p) => p.id === a.id) || null;
    h.answers.block = (a) => { h.people.find((p) => p.id === a.id).blocked = a.blocked; return null; };
  });
  await page.evaluate(() => switchTab('settings'));
  await page.click('.cat[data-v="privacy"]');
  await page.waitForSelector('.key-row');
  const r = await page.evaluate(() => ({
    title: document.querySelectorAll('.card h3')[0].textContent,
    text: document.querySelectorAll('.card')[1].querySelector('p.sub').textContent,
    key: Array.from(document.querySelectorAll('.key-row img')).map((i) => [i.getAttribute('src'), i.alt, i.title]),
    id: document.querySelector('.id-line').textContent,
    blocked: Array.from(document.querySelectorAll('.person')).map((p) => p.querySelector('b').textContent),
  }));
  assert.deepEqual(r, {
    title: 'Your key',
    text: 'These six Sors are your key. Friends see the same ones when they check your safety code.',
    key: [['assets/safety/0.webp', '🐶', '🐶'], ['assets/safety/28.webp', '🍕', '🍕'], ['assets/safety/62.webp', '⚓', '⚓'],
      ['assets/safety/53.webp', '❄️', '❄️'], ['assets/safety/63.webp', '🧲', '🧲'], ['assets/safety/49.webp', '⭐', '⭐']],
    id: '0123 4567 89ab cdef',
    blocked: ['Kai'],
  });
  await page.click('.person [data-act="block"]');
  await page.waitForFunction(() => !document.querySelector('.person'));
  assert.deepEqual(await sent(page, 'block'), [{ id: 'ab12ab12ab12ab12', blocked: false }]);
  assert.equal(await page.textContent('#toast'), 'Unblocked');
  assert.equal(await page.evaluate(() => document.querySelectorAll('.card')[2].querySelector('p.sub').textContent),
    'Nobody. Block someone from their profile or a chat.');
  await done(page);
});

test('This laptop names the version, or nothing after "Sorvane for desktop " without one', async () => {
  const page = await openPage(browser, base, snapshot({ id: '0123456789abcdef' }));
  await page.evaluate(async () => { await switchTab('settings'); await openSettings('about'); });
  const read = () => page.evaluate(() => ({
    h3: document.querySelector('.card h3').textContent,
    text: document.querySelector('.card p.sub').textContent,
    id: document.querySelector('.id-line').textContent,
    erase: document.querySelector('[data-act="wipe"]').textContent,
  }));
  assert.deepEqual(await read(), {
    h3: 'Sorvane for desktop 0.1.0',
    text: 'Everything stays on this computer. There\'s no account and no server: Sorvane only ever talks Bluetooth.',
    id: '0123 4567 89ab cdef',
    erase: 'Erase everything',
  });
  await page.evaluate(() => { delete ui.version; renderSettings(); });
  assert.equal((await read()).h3, 'Sorvane for desktop ');
  await done(page);
});

test('Erase everything asks first; Cancel, Escape and the dimmed area close; the red button sends wipe once', async () => {
  const page = await openPage(browser, base);
  await page.evaluate(() => { window.__host.answers.wipe = () => new Promise(() => {}); });
  await page.evaluate(async () => { await switchTab('settings'); await openSettings('about'); });
  const ask = async () => {
    await page.click('[data-act="wipe"]');
    return page.evaluate(() => ({
      shown: !document.getElementById('sheet').hidden,
      title: document.querySelector('#sheet h3').textContent,
      text: document.querySelector('#sheet p').textContent,
      buttons: Array.from(document.querySelectorAll('#sheet button')).map((b) => [b.textContent, b.dataset.act, b.className]),
    }));
  };
  assert.deepEqual(await ask(), {
    shown: true,
    title: 'Erase everything?',
    text: 'Every chat, every person you have met and this laptop\'s identity are deleted. People will see you as someone new. This cannot be undone.',
    buttons: [['Cancel', 'close-sheet', 'btn grey'], ['Erase everything', 'wipe-now', 'btn red']],
  });
  await page.click('#sheet [data-act="close-sheet"]');
  assert.equal(await page.evaluate(() => document.getElementById('sheet').hidden), true);
  await ask();
  // Escape closes only the sheet: a key handler added after this one does not see it.
  await page.evaluate(() => {
    window.__later = 0;
    document.addEventListener('keydown', (e) => { if (e.key === 'Escape') window.__later++; });
  });
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.getElementById('sheet').hidden), true);
  assert.equal(await page.evaluate(() => window.__later), 0);
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => window.__later), 1);
  await ask();
  await page.click('#sheet .card h3');
  assert.equal(await page.evaluate(() => document.getElementById('sheet').hidden), false, 'a click inside the card leaves it open');
  await page.mouse.click(5, 5);
  assert.equal(await page.evaluate(() => document.getElementById('sheet').hidden), true);
  assert.deepEqual(await sent(page, 'wipe'), []);
  await ask();
  await page.click('#sheet [data-act="wipe-now"]');
  assert.equal(await page.evaluate(() => document.getElementById('sheet').hidden), true);
  assert.deepEqual(await sent(page, 'wipe'), [{}]);
  await done(page);
});

test('the page\'s safety alphabet is the back end\'s, in the same order', async () => {
  const header = await readFile(path.join(ROOT, 'core/include/sorvane/core/safety_alphabet.h'), 'utf8');
  const body = header.slice(header.indexOf('kSafetyAlphabet'), header.indexOf('};'));
  const alphabet = Array.from(body.matchAll(/"((?:\\U[0-9A-Fa-f]{8}|\\u[0-9A-Fa-f]{4})+)"/g), (m) =>
    m[1].replace(/\\U([0-9A-Fa-f]{8})|\\u([0-9A-Fa-f]{4})/g, (_, a, b) => String.fromCodePoint(parseInt(a || b, 16))));
  assert.equal(alphabet.length, 64);
  const page = await openPage(browser, base);
  assert.deepEqual(await page.evaluate(() => SAFETY), alphabet);
  await done(page);
});
