// Finding a friend, the request sheet, crossed paths, the chat-menu item and
// the profile cards against the scripted stand-in.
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

const NOW = Date.UTC(2026, 5, 12, 15, 30);
const ANN = '1111222233334444';
const BEN = '5555666677778888';

function find(over = {}) {
  return { asked: false, incoming: false, until: 0, declined: false, accepted_at: 0, note: '', live: false, rssi: null, hops: null, ...over };
}

function snap(finds = {}, over = {}) {
  const s = snapshot({ nearby: [nearbyPeer(ANN, 'Ann', 1, -60), nearbyPeer(BEN, 'Ben', 2, null)] });
  s.ext.extras = { finds, crossed: {}, met: 0, carrying: 0, ...over };
  return s;
}

async function done(page) {
  assert.deepEqual(page.errors, []);
  await page.context().close();
}

async function setFinds(page, finds) {
  const before = await page.evaluate(() => window.__host.count('snapshot'));
  await page.evaluate((f) => { window.__host.snap.ext.extras.finds = f; window.__host.emit(); }, finds);
  await page.waitForFunction((b) => window.__host.count('snapshot') > b, before);
  await page.waitForTimeout(30);
}

function extCalls(page, action) {
  return page.evaluate((a) => window.__host.calls.filter((c) => c.cmd === 'ext' && c.args.action === a).map((c) => c.args.args), action);
}

test('signal strength becomes a distance, a word and a smoothed average', async () => {
  const page = await openPage(browser, base, snap(), { clock: NOW });
  const r = await page.evaluate(({ ann }) => {
    const rows = [-59, -81, -50, -90].map((x) => [distanceText(metres(x)), closeness(metres(x))]);
    const s = () => { S = JSON.parse(JSON.stringify(S)); };
    S.ext.extras.finds[ann] = { live: true, rssi: -60 };
    findSeen = null;
    sampleSignal(1000);
    sampleSignal(1100); // the same snapshot object: not sampled again
    s();
    S.ext.extras.finds[ann].rssi = -70;
    sampleSignal(2000);
    return { rows, ema: findSignal[ann].ema, n: findSignal[ann].hist.length, radius: [radarRadius(0.2), radarRadius(30)] };
  }, { ann: ANN });
  assert.deepEqual(r.rows, [['~1 m', 'Very close'], ['~10 m', 'Nearby'], ['< 1 m', 'Right next to you'], ['~25 m', 'Far']]);
  assert.equal(r.ema, -62.5);
  assert.equal(r.n, 2);
  assert.equal(r.radius[0], 18);
  assert.equal(r.radius[1], 46);
  await done(page);
});

test('a request: a note chosen, Not now refuses with it; Allow shows the distance; a second waits', async () => {
  const page = await openPage(browser, base, snap({ [ANN]: find({ incoming: true }), [BEN]: find({ incoming: true }) }), { clock: NOW });
  await page.evaluate(() => { window.__host.answers.ext = () => null; });
  await page.waitForSelector(`#sheet [data-find-ask="${ANN}"]`);
  assert.match(await page.textContent('#sheet h3'), /Ann wants to find you/);
  await page.click('[data-act="find-note"][data-v="Not today"]');
  assert.equal(await page.textContent('.find-ask .chip.on'), 'Not today');
  await setFinds(page, { [ANN]: find({ incoming: true }), [BEN]: find({ incoming: true }) });
  assert.equal(await page.getAttribute('#sheet [data-find-ask]', 'data-find-ask'), ANN, 'the first request stays');
  await page.click('[data-act="find-answer"][data-v="0"]');
  assert.deepEqual(await extCalls(page, 'find-answer'), [{ id: ANN, allow: false, note: 'Not today' }]);

  // Ann's request gone: Ben's comes up, with no note chosen.
  await setFinds(page, { [BEN]: find({ incoming: true }) });
  await page.waitForSelector(`#sheet [data-find-ask="${BEN}"]`);
  assert.equal(await page.locator('.find-ask .chip.on').count(), 0);
  // Allowing: the back end's entry is live at once (no accepted_at on this side).
  await page.evaluate(({ id, f }) => {
    window.__host.snap.ext.extras.finds = { [id]: { ...f, asked: true, live: true, until: Date.now() + 600000, rssi: -59, hops: 1 } };
  }, { id: BEN, f: find() });
  await page.click('[data-act="find-answer"][data-v="1"]');
  assert.deepEqual((await extCalls(page, 'find-answer'))[1], { id: BEN, allow: true, note: '' });
  await page.evaluate(() => window.__host.emit());
  await page.waitForSelector('.find-m');
  assert.equal(await page.textContent('.find-m'), '~1 m');
  assert.equal(await page.textContent('.find-close'), 'Very close');
  assert.equal(await page.textContent('.find-top span'), 'Shared for 10 min');
  await done(page);
});

// The feature scripts load after the page's own: the first refresh may draw
// the page before they are in. Held back here until it has, they still add
// their parts to what is already drawn: the request sheet, the verified name.
test('a request and an official name show when their scripts load after the first refresh', async () => {
  const s = snap({ [ANN]: find({ incoming: true }) });
  s.ext.badges.officials[ANN] = { name: 'Dr Ann Lee', role: 'Venue staff', issuer: 'Hall Events', gender: 'f', expires: 1767225600 };
  const drawnFirst = [];
  const page = await openPage(browser, base, s, { clock: NOW, before: (p) => p.route(/\/(badges|extras)\.js$/, async (route) => {
    // Let the first refresh finish before the script arrives.
    for (let i = 0; i < 100 && !(await p.evaluate(() => !!(window.S && document.querySelector('.blip'))).catch(() => false)); i++) {
      await new Promise((r) => setTimeout(r, 20));
    }
    drawnFirst.push(await p.evaluate(() => !!(window.S && document.querySelector('.blip'))));
    await route.continue();
  }) });
  await page.evaluate(() => { window.__host.answers.ext = () => null; });
  await page.waitForFunction(() => typeof findAfterRender === 'function' && typeof decorateOfficials === 'function');
  assert.deepEqual(drawnFirst, [true, true], 'the page was drawn before both scripts loaded');
  await page.waitForSelector(`#sheet [data-find-ask="${ANN}"]`);
  assert.match(await page.textContent('#sheet h3'), /Dr Ann Lee wants to find you/);
  assert.equal(await page.textContent(`.blip[data-id="${ANN}"] .tag`), 'Dr Ann Lee');
  await done(page);
});

test('the asking side waits, hears yes, then sees the distance; out of range and Stop', async () => {
  const page = await openPage(browser, base, snap(), { clock: NOW });
  await page.evaluate(() => { window.__host.answers.ext = () => null; });
  await page.evaluate((id) => { document.body.insertAdjacentHTML('beforeend', `<button id="go" data-act="find-start" data-id="${id}">go</button>`); }, ANN);
  await setFinds(page, { [ANN]: find({ asked: true }) });
  await page.click('#go');
  assert.deepEqual(await extCalls(page, 'find-ask'), [{ id: ANN }]);
  await page.waitForSelector('.find-sheet');
  assert.equal(await page.textContent('.find-sheet h3'), 'Waiting for Ann…');

  const now = await page.evaluate(() => Date.now());
  await setFinds(page, { [ANN]: find({ asked: true, live: true, until: now + 599999, accepted_at: now, rssi: -81, hops: 1 }) });
  assert.equal(await page.textContent('.find-sheet h3'), 'Ann said yes!');
  assert.equal(await page.textContent('.find-top span'), 'Shared for 10 min');
  await page.clock.runFor(2600);
  await page.waitForSelector('.find-m');
  assert.equal(await page.textContent('.find-m'), '~10 m');

  await setFinds(page, { [ANN]: find({ asked: true, live: true, until: now + 599999, accepted_at: now, rssi: null, hops: null }) });
  assert.equal(await page.textContent('.find-sheet h3'), 'Ann is out of range');
  const bad = '<img src=x onerror="window.__pwned=1">"';
  await setFinds(page, { [ANN]: find({ asked: true, declined: true, note: bad }) });
  assert.equal(await page.textContent('.find-sheet h3'), 'Ann said not now');
  assert.equal(await page.textContent('.find-sheet .find-note'), `“${bad}”`);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await page.click('[data-act="find-stop"]');
  assert.deepEqual(await extCalls(page, 'find-stop'), [{ id: ANN }]);
  assert.equal(await page.locator('#sheet').isHidden(), true);
  await done(page);
});

test('the asker is told when the other side stops sharing, and not when the time runs out', async () => {
  const page = await openPage(browser, base, snap(), { clock: NOW });
  await page.evaluate(() => { window.__host.answers.ext = () => null; });
  await page.evaluate((id) => { document.body.insertAdjacentHTML('beforeend', `<button id="go" data-act="find-start" data-id="${id}">go</button>`); }, ANN);
  await setFinds(page, { [ANN]: find({ asked: true }) });
  await page.click('#go');
  await page.waitForSelector('.find-sheet');
  const now = await page.evaluate(() => Date.now());
  await setFinds(page, { [ANN]: find({ asked: true, live: true, until: now + 599999, accepted_at: now - 5000, rssi: null }) });
  assert.equal(await page.textContent('.find-sheet h3'), 'Ann is out of range');
  // Ann's findend removes the entry while it still had minutes to run.
  await setFinds(page, {});
  assert.equal(await page.textContent('.find-sheet h3'), 'Ann stopped sharing');
  assert.equal(await page.textContent('.find-sheet .sub'), 'Ask from their chat.');
  assert.equal(await page.locator('[data-act="find-stop"]').count(), 0);
  // It stays said through the refreshes that follow, not only the first.
  for (let i = 0; i < 3; i++) {
    await page.clock.runFor(1000);
    await setFinds(page, {});
    assert.equal(await page.textContent('.find-sheet h3'), 'Ann stopped sharing');
  }

  // Asked again, then still waiting when Ann ends it.
  await setFinds(page, { [ANN]: find({ asked: true }) });
  assert.equal(await page.textContent('.find-sheet h3'), 'Waiting for Ann…');
  await setFinds(page, {});
  assert.equal(await page.textContent('.find-sheet h3'), 'Ann stopped sharing');
  await page.clock.runFor(2000);
  await setFinds(page, {});
  assert.equal(await page.textContent('.find-sheet h3'), 'Ann stopped sharing');

  // Closed and asked again, the sheet starts afresh.
  await page.click('[data-act="find-close"]');
  assert.equal(await page.locator('#sheet').isHidden(), true);
  await page.click('#go');
  await page.waitForSelector('.find-sheet');
  assert.equal(await page.textContent('.find-sheet h3'), 'Not finding Ann');

  // A find whose ten minutes ran out just ends.
  const later = await page.evaluate(() => Date.now());
  await setFinds(page, { [ANN]: find({ asked: true, live: true, until: later + 1000, accepted_at: later - 599000, rssi: null }) });
  await page.clock.runFor(1500);
  await setFinds(page, {});
  assert.equal(await page.textContent('.find-sheet h3'), 'Not finding Ann');
  await done(page);
});

test('a refused ask toasts and opens nothing', async () => {
  const page = await openPage(browser, base, snap());
  await page.evaluate(() => { window.__host.answers.ext = () => Promise.reject('Only people you\'ve accepted can be found'); });
  await page.evaluate((id) => { document.body.insertAdjacentHTML('beforeend', `<button id="go" data-act="find-start" data-id="${id}">go</button>`); }, ANN);
  await page.click('#go');
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Only people you\'ve accepted can be found');
  assert.equal(await page.locator('#sheet').isHidden(), true);
  await done(page);
});

test('on the person sheet, Find stands centred with room before the safety code', async () => {
  const page = await openPage(browser, base, snap({}, { crossed: { [ANN]: 3 } }));
  await page.evaluate((id) => {
    const near = S.nearby.find((x) => x.id === id);
    window.__host.answers.person = () => ({ ...near, interests: ['coffee'], last_seen: 1 });
    window.__host.chat = (c) => ({ id: c, peer: null, reachable: true, hops: 1, request: false, safety: ['🐶', '🐱', '🐼', '🐸', '🐷', '🧲'],
      messages: [], names: {}, typing: false, group: null });
    return openPerson(id);
  }, ANN);
  const box = await page.evaluate(() => {
    const b = document.querySelector('#sheet .find-btn').getBoundingClientRect();
    const card = document.querySelector('#sheet .sheet-card').getBoundingClientRect();
    const label = document.querySelector('#sheet .block-title').getBoundingClientRect();
    return { centred: Math.abs((b.left + b.right) / 2 - (card.left + card.right) / 2) < 1, room: label.top - b.bottom >= 12 };
  });
  assert.deepEqual(box, { centred: true, room: true });
  await done(page);
});

test('person lines, the chat-menu item, profile cards and unknown people', async () => {
  const page = await openPage(browser, base, snap({}, { crossed: { [ANN]: 2, [BEN]: 1 }, met: 25, carrying: 1 }));
  await page.evaluate(() => { window.__host.answers.person = () => new Promise((r) => setTimeout(() => r({ id: 'ffff000011112222', name: 'Zed <b>', emoji: '🦊', color: 1 }), 300)); });
  const r = await page.evaluate(({ ann, ben }) => {
    S.me.interests = ['music', 'coffee', 'nonsense'];
    const html = (p) => { const d = document.createElement('div'); d.innerHTML = personExtras(p, null, null); return d; };
    const a = html({ id: ann, name: 'Ann', accepted: true, interests: ['coffee', 'nonsense', 'music'] });
    const b = html({ id: ben, name: 'Ben', accepted: false, interests: [] });
    const items = chatMenuExtras(ann, [{ label: 'Pin', act: 'pin' }, { label: 'Mute', act: 'mute' }]);
    const prof = document.createElement('div');
    prof.innerHTML = profileExtras();
    return {
      lines: Array.from(a.querySelectorAll('.px-line')).map((e) => e.textContent),
      chips: Array.from(a.querySelectorAll('.px-chip')).map((e) => e.textContent),
      find: a.querySelector('.find-btn').textContent,
      ben: b.textContent,
      menu: items.map((i) => i.label),
      lit: prof.querySelectorAll('.dot.on').length,
      dots: prof.querySelectorAll('.dot').length,
      cards: Array.from(prof.querySelectorAll('.bento .card')).map((e) => e.textContent),
    };
  }, { ann: ANN, ben: BEN });
  assert.deepEqual(r.lines, ['Crossed paths 2 times this week', 'You both likeCoffeeMusic']);
  assert.deepEqual(r.chips, ['Coffee', 'Music']);
  assert.equal(r.find, 'Find Ann nearby');
  assert.equal(r.ben, '', 'crossed once, not accepted: nothing');
  assert.deepEqual(r.menu, ['Pin', 'Find Ann nearby', 'Mute']);
  assert.equal(r.lit, 20);
  assert.equal(r.dots, 20);
  assert.deepEqual(r.cards, ['25 peoplecrossed paths, kept on this laptop', '1message carried for others']);

  // Someone unknown: shown as Someone, looked up once, then by name (as text).
  const first = await page.evaluate(() => {
    ui.findOpen = 'ffff000011112222';
    renderFind();
    renderFind();
    return document.querySelector('.find-sheet h3').textContent;
  });
  assert.equal(first, 'Not finding Someone');
  await page.evaluate(() => window.__host.emit());
  await page.waitForFunction(() => /Zed <b>/.test(document.querySelector('.find-sheet h3').textContent));
  assert.equal(await page.evaluate(() => window.__host.count('person')), 1);
  assert.equal(await page.locator('.find-sheet h3 b').count(), 0);
  await done(page);
});
