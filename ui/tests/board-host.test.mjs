// The board, badge and find screens against the program's own back end
// filled from seeds/extras-board.json: signed posts of the four kinds with
// their answers, an official peer and an own badge issued by the host's test
// root, a find request, crossed paths and a carried packet. What the screens
// send is stored and comes back in the next snapshots.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openSeededPage, startHost } from './harness.mjs';

const PROGRAM = process.env.UI_TEST_HOST;
const BAD = '<img src=x onerror="window.__pwned=1">"';
let browser;

before(async () => {
  assert.ok(PROGRAM, 'UI_TEST_HOST is not set');
  browser = await launch();
});

after(async () => {
  if (browser) await browser.close();
});

// Each test gets a new installation from the seed, since they change it.
async function seeded(seed = 'extras-board') {
  const host = await startHost(PROGRAM, { seed });
  const now = await host.now();
  const page = await openSeededPage(browser, host, now, { running: true });
  page.host = host;
  return page;
}

async function done(page) {
  assert.deepEqual(page.errors, []);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.locator('img[src="x"]').count(), 0);
  await page.context().close();
  await page.host.stop();
}

// The number of snapshots the page has asked for, from the host's count.
async function snapshots(page) {
  return (await page.host.counts()).snapshot || 0;
}

// The back end says "changed" n times; each time the page's next snapshot has arrived.
async function changed(page, n = 1) {
  for (let i = 0; i < n; i++) {
    const before = await snapshots(page);
    page.host.control('changed');
    for (let t = 0; t < 200 && (await snapshots(page)) <= before; t++) await page.waitForTimeout(20);
    await page.waitForTimeout(60);
  }
}

// The messages of this kind the installation sent to a seeded person, as
// that person opens them, once there are at least n (the page's action may
// return before the back end has sent).
async function sent(page, who, kind, n = 1) {
  for (let t = 0; ; t++) {
    page.host.control(`sent ${who} ${kind}`);
    const got = JSON.parse(await page.host.next());
    if (got.length >= n || t >= 100) return got;
    await page.waitForTimeout(50);
  }
}

// The host's count of a command, once it has come in (bounded wait).
async function count(page, command) {
  for (let t = 0; ; t++) {
    const n = (await page.host.counts())[command];
    if (n !== undefined || t >= 100) return n;
    await page.waitForTimeout(50);
  }
}

async function openBoard(page) {
  await page.evaluate(() => { ui.tab = 'here'; ui.here = 'board'; render(); });
  await page.waitForSelector('.post');
}

const cards = (page) => page.$$eval('.post[data-id]', (els) => els.map((e) => ({
  id: e.dataset.id,
  title: (e.querySelector('.post-title') || {}).textContent || '',
  who: e.querySelector('.post-who').textContent,
  age: e.querySelector('.age').textContent,
  hint: (e.querySelector('.hint') || {}).textContent || '',
})));

test('the seeded board: four kinds newest first, hints from the real answers, a vote stored and counted', async () => {
  const page = await seeded();
  await openBoard(page);
  const c = await cards(page);
  assert.deepEqual(c.map((x) => [x.title, x.who, x.age]), [
    ['Lunch?', 'Ann', '· 5m ago'],
    ['Board games', 'Ben', '· 20m ago'],
    ['Lost keys', 'You', '· 30m ago'],
    ['Bike lamp', 'Someone', '· 40m ago'],
    // The back end keeps 32 units of an author's name.
    [BAD, BAD.slice(0, 32), '· 50m ago'],
  ]);
  assert.deepEqual(c.map((x) => x.hint), ['2 options · 3 votes · click to vote', '2 going · 1 maybe · click to reply',
    'Click to read more', 'Click for details', 'Click to read more']);
  assert.equal(await page.textContent('.post[data-id] .price'), '$5');

  const vote = c[0].id;
  await page.click(`.post[data-id="${vote}"]`);
  assert.deepEqual(await page.$$eval('.option .bar', (els) => els.map((e) => e.style.width)), ['33.3%', '66.7%']);
  assert.equal(await page.textContent('.total'), '3 votes');
  await page.click('.option[data-c="0"]');
  // The answer is signed, stored and counted by the back end, and the card stays open.
  await page.waitForFunction(() => document.querySelector('.total') && document.querySelector('.total').textContent === '4 votes');
  assert.deepEqual(await page.$$eval('.option .bar', (els) => els.map((e) => e.style.width)), ['50%', '50%']);
  assert.equal(await page.locator('.option.mine[data-c="0"] .tick').count(), 1);
  assert.equal(await page.locator('.post.open').count(), 1);

  // Going to the invite: the real count moves from 2 to 3.
  const invite = c[1].id;
  await page.click(`.post[data-id="${invite}"]`);
  assert.deepEqual(await page.$$eval('.rsvp button', (els) => els.map((e) => e.textContent)), ['Going · 2', 'Maybe · 1']);
  await page.click('.rsvp button[data-c="0"]');
  await page.waitForFunction(() => document.querySelector('.rsvp button.mine') &&
    document.querySelector('.rsvp button.mine').textContent === 'Going · 3');
  await done(page);
});

test('own post deleted for everyone; the nameless offer messages the seller; hiding names the author', async () => {
  const page = await seeded();
  await openBoard(page);
  const [, , mine, offer, dan] = (await cards(page)).map((x) => x.id);
  await page.click(`.post[data-id="${mine}"]`);
  assert.equal(await page.locator('.post.open .message').count(), 0, 'no message button on an own post');
  await page.click(`.post[data-id="${mine}"] [data-act="board-more"]`);
  assert.equal(await page.textContent('.pop-menu button'), 'Delete for everyone');
  await page.click('.pop-menu button');
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Deleted for everyone');
  await page.waitForFunction((id) => !document.querySelector(`.post[data-id="${id}"]`), mine);

  await page.click(`.post[data-id="${offer}"]`);
  assert.equal(await page.textContent('.post.open .message'), 'Message seller');
  await page.click('.post.open .message');
  // The back end names the author, whose chat opens.
  await page.waitForFunction(() => ui.tab === 'chats' && ui.chat && chatView && chatView.peer);
  assert.equal(await page.evaluate(() => chatView.peer.name), 'Cat');

  await page.evaluate(() => { ui.tab = 'here'; ui.here = 'board'; render(); });
  await page.click(`.post[data-id="${dan}"] [data-act="board-more"]`);
  await page.click('.pop-menu [data-act="board-hide"]');
  assert.equal(await page.textContent('#sheet p'),
    `It disappears from your board. Block ${BAD.slice(0, 32)} from their profile to hide everything they post.`);
  await page.click('#sheet [data-act="board-hide-now"]');
  await page.waitForFunction((id) => !document.querySelector(`.post[data-id="${id}"]`), dan);
  assert.equal((await cards(page)).length, 3);
  await done(page);
});

test('one photo call for the post with a photo over three refreshes; the editor publishes, then is refused', async () => {
  const page = await seeded();
  await openBoard(page);
  await page.waitForSelector('.post .thumb');
  assert.match(await page.getAttribute('.post .thumb', 'src'), /^data:image\/png;base64,iVBOR/);
  await changed(page, 3);
  assert.equal((await page.host.counts()).image, 1);

  await page.click('.board-fab');
  await page.fill('[data-f="text"]', '🙂');
  assert.equal(await page.textContent('.bd-count'), '2/500');
  await page.fill('[data-f="title"]', 'Spare charger');
  await page.click('[data-act="board-publish"]');
  await page.waitForFunction(() => document.getElementById('sheet').hidden);
  await page.waitForFunction(() => [...document.querySelectorAll('.post .post-title')].some((t) => t.textContent === 'Spare charger'));
  // The back end allows one post per author in ten minutes: its refusal is shown, the draft kept.
  await page.click('.board-fab');
  await page.fill('[data-f="title"]', 'Second one');
  await page.click('[data-act="board-publish"]');
  await page.waitForSelector('.bd-error');
  assert.notEqual((await page.textContent('.bd-error')).trim(), '');
  assert.equal(await page.inputValue('[data-f="title"]'), 'Second one');
  await done(page);
});

test('the official peer comes from a credential the back end checked; a paste refused, then installed; a revocation takes the seal away', async () => {
  const page = await seeded();
  // Ann's card carries her badge, so the badge's name is her name on the air as well.
  const ann = await page.evaluate(() => S.nearby.find((p) => p.emoji === '🐼').id);
  await changed(page, 5);
  assert.equal(await page.textContent(`.blip[data-id="${ann}"] .tag`), 'Dr Ann Lee');
  assert.equal(await page.locator(`.blip[data-id="${ann}"] .tag .seal`).count(), 1);
  await page.evaluate((id) => openChat(id), ann);
  await changed(page, 5);
  assert.equal(await page.textContent(`.row[data-id="${ann}"] .top b`), 'Dr Ann Lee');
  assert.equal(await page.locator(`.row[data-id="${ann}"] .top b .seal`).count(), 1);
  assert.equal(await page.locator(`.convo-head .who[data-id="${ann}"] .seal`).count(), 1);

  await page.reload();
  await page.waitForFunction(() => !document.getElementById('app').classList.contains('loading'));
  await page.evaluate(() => switchTab('profile'));
  await page.waitForSelector('.official-card');
  assert.match(await page.textContent('.official-card'), /Get verified/);
  await page.click('[data-act="badge-paste"][data-v="1"]');
  await page.fill('#badge-paste', '   ');
  await page.click('[data-act="badge-import"]');
  assert.equal(await page.textContent('.badge-note.bad'), 'Paste the credential you were sent first.');
  assert.equal((await page.host.counts()).import, undefined, 'a blank paste is not sent');

  // A credential for someone else's device: the back end's refusal, the text kept.
  page.host.control('credential other-1 Ada Official');
  const good = await page.host.next();
  const wrong = good.slice(0, -4) + (good.endsWith('AAAA') ? 'BBBB' : 'AAAA');
  await page.fill('#badge-paste', wrong);
  await page.click('[data-act="badge-import"]');
  await page.waitForSelector('.badge-note.bad');
  assert.notEqual((await page.textContent('.badge-note.bad')).trim(), '');
  assert.equal(await page.inputValue('#badge-paste'), wrong);

  await page.fill('#badge-paste', good);
  await changed(page, 2);
  assert.equal(await page.inputValue('#badge-paste'), good, 'the pasted text survives refreshes');
  await page.click('[data-act="badge-import"]');
  await page.waitForSelector('.badge-note.ok');
  assert.equal(await page.locator('#badge-paste').count(), 0);
  await page.waitForFunction(() => /Ada Official/.test(document.querySelector('.oc-tiles')?.textContent || ''));
  assert.equal((await page.host.counts()).import, 2);

  // The issuer revokes Ann's credential; the list pasted here reaches the back end, which drops her badge.
  page.host.control('revocation 2 official-1');
  const list = await page.host.next();
  await page.evaluate((text) => ext('badges', 'import', { text }), list);
  await changed(page, 1);
  await page.evaluate((id) => openChat(id), ann);
  await page.waitForFunction((id) => !document.querySelector(`.row[data-id="${id}"] .seal`), ann);
  assert.equal(await page.textContent(`.row[data-id="${ann}"] .top b`), 'Dr Ann Lee');
  assert.equal(await page.locator('#main .seal').count(), 0);
  assert.deepEqual(await page.evaluate(() => S.ext.badges.officials), {});
  await done(page);
});

test('find my friend over the air: a seeded request refused with a note, a second one allowed shows the distance', async () => {
  const page = await seeded('find-request');
  const id = (n) => page.evaluate((name) => S.nearby.find((p) => p.name === name).id, n);
  const ben = await id('Ben');
  // The seeded request from Ben.
  await page.waitForSelector(`#sheet [data-find-ask="${ben}"]`);
  assert.match(await page.textContent('#sheet h3'), /Ben wants to find you/);
  await page.click('[data-act="find-note"][data-v="Not today"]');
  await page.click('[data-act="find-answer"][data-v="0"]');
  await page.waitForFunction(() => document.getElementById('sheet').hidden);
  // The sheet closes as the answer leaves the page; the host counts it once
  // the command has come in over the loopback.
  assert.equal(await count(page, 'find-answer'), 1);
  // The refusal reaches Ben's installation with the chosen note.
  assert.deepEqual((await sent(page, 'ben', 'findno')).map((m) => m.b), ['Not today']);

  // Ben asks again over the air; this time allowed: the distance shows at once.
  page.host.control('find ben');
  await page.waitForSelector(`#sheet [data-find-ask="${ben}"]`);
  await page.click('[data-act="find-answer"][data-v="1"]');
  await page.waitForSelector('.find-m');
  await page.clock.setSystemTime(await page.host.now());
  await changed(page);
  assert.equal(await page.textContent('.find-top span'), 'Shared for 10 min');
  assert.equal(await page.textContent('.find-m'), '~3 m');
  await page.click('[data-act="find-stop"]');

  await done(page);
});

test('a refusal note from the peer and a refused ask; crossed paths, people met and carried packets', async () => {
  const page = await seeded();
  const id = (n) => page.evaluate((name) => S.nearby.find((p) => p.name === name).id, n);
  const ann = await id('Dr Ann Lee');
  const eve = await id('Eve');
  await page.evaluate((a) => {
    document.body.insertAdjacentHTML('beforeend', `<button id="go" data-act="find-start" data-id="${a}">go</button>`);
  }, ann);
  await page.click('#go');
  await page.waitForSelector('.find-sheet');
  page.host.control('findno ann ' + BAD);
  await page.waitForFunction(() => document.querySelector('.find-sheet h3')?.textContent === 'Dr Ann Lee said not now');
  assert.equal(await page.textContent('.find-sheet .find-note'), `“${BAD}”`);
  await page.click('[data-act="find-stop"]');

  // Eve's request was never accepted: the back end refuses, the page toasts and opens nothing.
  await page.evaluate((e) => { document.getElementById('go').dataset.id = e; }, eve);
  await page.click('#go');
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Only people you\'ve accepted can be found');
  assert.equal(await page.locator('#sheet').isHidden(), true);

  // Two seeded periods for Ann; the tick's once-a-minute recording may add today's.
  const crossed = await page.evaluate((a) => S.ext.extras.crossed[a], ann);
  assert.ok(crossed >= 2);
  const r = await page.evaluate(({ a }) => {
    const d = document.createElement('div');
    const ben = S.nearby.find((p) => p.name === 'Ben');
    d.innerHTML = personExtras({ ...S.nearby.find((p) => p.id === a), accepted: true }, null, null);
    const b = document.createElement('div');
    b.innerHTML = personExtras(ben, null, null);
    const prof = document.createElement('div');
    prof.innerHTML = profileExtras();
    return {
      lines: [...d.querySelectorAll('.px-line')].map((e) => e.textContent),
      ben: [...b.querySelectorAll('.px-line')].map((e) => e.textContent),
      menu: chatMenuExtras(a, []).map((i) => i.label),
      dots: prof.querySelectorAll('.dot.on').length,
      cards: [...prof.querySelectorAll('.bento .card')].map((e) => e.textContent),
      met: S.ext.extras.met,
    };
  }, { a: ann });
  assert.deepEqual(r.lines, [`Crossed paths ${crossed} times this week`, 'You both likeCoffeeMusic']);
  assert.deepEqual(r.ben, [], 'crossed at most once: no line');
  assert.deepEqual(r.menu, ['Find Dr Ann Lee nearby']);
  assert.equal(r.met, 6);
  assert.equal(r.dots, 6);
  assert.deepEqual(r.cards, ['6 peoplecrossed paths, kept on this laptop', '1message carried for others']);
  await done(page);
});

test('asking to find Ann: waiting, her refusal with a note, her yes and the distance 2.6 s later, then out of range', async () => {
  const page = await seeded('find-request');
  const ann = await page.evaluate(() => S.nearby.find((p) => p.name === 'Ann').id);
  // The seeded request from Ben is on screen first: not now, without a note.
  await page.waitForSelector('#sheet [data-find-ask]');
  await page.click('[data-act="find-answer"][data-v="0"]');
  await page.waitForFunction(() => document.getElementById('sheet').hidden);
  // Without a note the refusal carries no body.
  assert.deepEqual((await sent(page, 'ben', 'findno')).map((m) => Object.hasOwn(m, 'b')), [false]);

  const sheet = () => page.evaluate(() => {
    const s = document.querySelector('#sheet:not([hidden]) .find-sheet');
    return s && {
      head: s.querySelector('.find-top').textContent,
      h3: s.querySelector('h3') ? s.querySelector('h3').textContent : null,
      text: [...s.querySelectorAll('.find-body p')].map((p) => p.textContent),
      stop: !!s.querySelector('[data-act="find-stop"]'),
    };
  });
  const ask = async () => {
    await page.evaluate((id) => openChat(id), ann);
    await page.click(`.convo-head [data-act="chat-menu"][data-id="${ann}"]`);
    const item = page.locator('.pop-menu [data-act="find-start"]');
    assert.equal(await item.textContent(), 'Find Ann nearby');
    await item.click();
    await page.waitForFunction(() => document.querySelector('.find-sheet h3')?.textContent === 'Waiting for Ann…');
  };

  await ask();
  assert.deepEqual(await sheet(), { head: '', h3: 'Waiting for Ann…', text: ['They need to allow it on their device.'], stop: true });
  page.host.control('findno ann Meet you later');
  await page.waitForFunction(() => document.querySelector('.find-sheet h3')?.textContent === 'Ann said not now');
  assert.deepEqual(await sheet(), { head: '', h3: 'Ann said not now', text: ['“Meet you later”', 'You can ask again later.'], stop: true });

  // Asked again after the refusal: a second request goes out.
  await page.click('[data-act="find-close"]');
  await ask();
  assert.equal((await sent(page, 'ann', 'find', 2)).length, 2);

  // The page's clock stands still from here, so that the yes and its 2.6 s are the page's own time.
  await page.clock.pauseAt(await page.evaluate(() => Date.now()) + 1000);
  page.host.control('findok ann');
  await page.waitForFunction(() => document.querySelector('.find-sheet h3')?.textContent === 'Ann said yes!');
  assert.deepEqual((await sheet()).text, ['Getting your distance…']);
  const accepted = await page.evaluate((id) => S.ext.extras.finds[id].accepted_at, ann);
  assert.ok(accepted > 0);
  // Drawn again just before 2.5 s, it still says yes; no drawing after that but the page's own at 2.6 s.
  await page.clock.pauseAt(accepted + 2499);
  await page.evaluate(() => render());
  assert.equal((await sheet()).h3, 'Ann said yes!');
  await page.clock.pauseAt(accepted + 2600);
  await page.waitForSelector('.find-sheet .find-m');
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.find-top span, .find-m, .find-close')]
    .map((e) => e.textContent)), ['Shared for 10 min', '~1 m', 'Very close']);

  // Ann walks out of reach: no signal, no hops.
  page.host.control('reachable ann 0');
  await page.waitForFunction(() => document.querySelector('.find-sheet h3')?.textContent === 'Ann is out of range');
  assert.deepEqual((await sheet()).text,
    ['Distance shows once your devices are linked directly. Head where people are and keep this open.']);
  await done(page);
});
