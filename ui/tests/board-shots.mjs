// The board, the badge card and the find sheets compared with their
// references (pictures.mjs): light and dark, 1120x760, from the scripted
// stand-in with the page's clock at a fixed instant.
import { serveUi, launch, snapshot, openPage, nearbyPeer } from './harness.mjs';
import { pictureBook, still } from './pictures.mjs';

const book = pictureBook();
const NOW = Date.UTC(2026, 5, 12, 15, 30);
const MIN = 60000;
const ANN = '1111222233334444';

function post(over) {
  return { id: 'p', author: 'b0b0b0b0b0b0b0b0', name: 'Ann', emoji: '🐼', color: 2, kind: 'note', title: '', text: '',
    price: '', when: '', where: '', options: [], image: false, ts: NOW - 20 * MIN, exp: NOW + 340 * MIN, mine: false,
    counts: {}, my_choice: null, ...over };
}

const POSTS = [
  post({ id: 'v', kind: 'vote', title: 'Where should we eat after the talks?', options: ['Noodle bar', 'Food trucks', 'Pizza'],
    counts: { 0: 3, 1: 5, 2: 1 }, my_choice: 1, ts: NOW - 4 * MIN }),
  post({ id: 'i', kind: 'invite', name: 'Jon', emoji: '🎸', color: 4, title: 'Jam session in the lobby', text: 'Bring anything that makes noise.',
    when: 'Tonight 8pm', where: 'Hall B, row 3', counts: { 0: 4, 1: 2 }, ts: NOW - 50 * MIN, exp: NOW + 310 * MIN }),
  post({ id: 'o', kind: 'offer', name: '', emoji: '🦊', color: 1, title: 'Spare charger, USB-C', text: 'Free to whoever needs it.', price: 'Free',
    ts: NOW - 2 * 60 * MIN, exp: NOW + 4 * 60 * MIN }),
  post({ id: 'n', mine: true, name: 'Ada', emoji: '🦊', color: 1, title: 'Lost: blue scarf', text: 'Left near the coffee stand around noon. Message me if you see it!',
    ts: NOW - 5 * 60 * MIN, exp: NOW + 60 * MIN }),
];

function snap(over = {}) {
  const s = snapshot({ nearby: [nearbyPeer(ANN, 'Ann', 1, -62)] });
  s.me.interests = ['music', 'coffee'];
  s.ext.boardnet.posts = POSTS;
  s.ext.extras = { finds: {}, crossed: { [ANN]: 3 }, met: 7, carrying: 2 };
  for (const [k, v] of Object.entries(over)) s.ext[k] = { ...s.ext[k], ...v };
  return s;
}

const find = (o) => ({ asked: true, incoming: false, until: 0, declined: false, accepted_at: 0, note: '', live: false, rssi: null, hops: null, ...o });
const BADGE = { name: 'Ada Lovelace', role: 'Speaker', issuer: 'Hall Events', gender: 'f', expires: 1767225600 };

const toBoard = (p) => p.evaluate(() => { ui.tab = 'here'; ui.here = 'board'; ui.boardOpen = 'v'; render(); });
const shots = [
  ['board-list', snap(), toBoard],
  ['board-empty', snap({ boardnet: { posts: [] } }), toBoard],
  ['board-editor', snap(), async (p) => {
    await toBoard(p);
    await p.click('.board-fab');
    await p.click('[data-act="board-kind"][data-k="invite"]');
    await p.fill('[data-f="title"]', 'Board games at the café');
    await p.fill('[data-f="when"]', 'Sunday 3pm');
  }],
  ['badge-none', snap(), (p) => p.evaluate(() => switchTab('profile')).then(() => p.evaluate(() => { document.querySelector('.official-card').scrollIntoView(); }))],
  ['badge-card', snap({ badges: { mine: BADGE, officials: {}, lists: 0 } }),
    (p) => p.evaluate(() => switchTab('profile')).then(() => p.evaluate(() => { document.querySelector('.official-card').scrollIntoView(); }))],
  ['profile-cards', snap(), (p) => p.evaluate(() => switchTab('profile')).then(() => p.evaluate(() => { document.querySelector('.bento').scrollIntoView(); }))],
  // The person sheet as the radar opens it, with the lines the features add.
  ['person-extras', snap({ badges: { mine: null, officials: { [ANN]: BADGE }, lists: 0 } }), (p) => p.evaluate((id) => {
    const near = S.nearby.find((x) => x.id === id);
    window.__host.answers.person = () => ({ ...near, interests: ['coffee', 'music', 'art'], last_seen: 1 });
    window.__host.chat = (c) => ({ id: c, peer: null, reachable: true, hops: 1, request: false, safety: ['🐶', '🐱', '🐼', '🐸', '🐷', '🧲'],
      messages: [], names: {}, typing: false, group: null });
    return openPerson(id);
  }, ANN)],
  ['find-request', snap({ extras: { finds: { [ANN]: find({ asked: false, incoming: true }) } } }),
    (p) => p.waitForSelector('#sheet [data-find-ask]')],
  ['find-waiting', snap({ extras: { finds: { [ANN]: find() } } }), (p) => p.evaluate((id) => { ui.findOpen = id; renderFind(); }, ANN)],
  ['find-yes', snap({ extras: { finds: { [ANN]: find({ live: true, until: NOW + 590000, accepted_at: NOW - 500, rssi: -62, hops: 1 }) } } }),
    (p) => p.evaluate((id) => { ui.findOpen = id; renderFind(); }, ANN)],
  ['find-radar', snap({ extras: { finds: { [ANN]: find({ live: true, until: NOW + 590000, accepted_at: NOW - 60000, rssi: -66, hops: 1 }) } } }),
    (p) => p.evaluate((id) => { ui.findOpen = id; S = JSON.parse(JSON.stringify(S)); render(); renderFind(); }, ANN)],
];

const { server, base } = await serveUi();
const browser = await launch();
try {
  for (const [name, s, go] of shots) {
    for (const scheme of ['light', 'dark']) {
      const page = await openPage(browser, base, s, { clock: NOW, ...still(scheme) });
      // Timers run, the time stands: what depends on it (a fresh yes) shows the same.
      await page.clock.setFixedTime(NOW);
      await page.evaluate(() => { window.__host.answers.ext = () => null; });
      if (go) await go(page);
      await page.mouse.move(0, 0);
      await book.check(page, `${name}-${scheme}`);
      await page.context().close();
    }
  }
} finally {
  await browser.close();
  server.close();
}
book.finish('board-shots.mjs');
