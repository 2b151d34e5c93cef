// The radar in Chromium against the scripted stand-in: placement and
// spreading of the blips, the count card and list, the empty and ghost
// states, the head and its menu, escaping, the sweep, and quiet re-renders.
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

async function done(page) {
  assert.deepEqual(page.errors, []);
  await page.context().close();
}

const near = (a, b) => Math.abs(a - b) < 0.01;
const deg = (rad) => rad * 180 / Math.PI;

test('place: the hash of the id and the list position give the angle, the signal the band', async () => {
  const page = await openPage(browser, base);
  const r = await page.evaluate(() => {
    const p = { id: '0123456789abcdef', hops: 1, rssi: -50 };
    const band = (hops, rssi) => place({ id: 'x', hops, rssi }, 0).r;
    return {
      first: place(p, 0),
      second: place(p, 1),
      bands: [band(1, -55), band(1, -56), band(1, -67), band(1, -68), band(1, -78), band(1, -79),
        band(1, null), band(1, undefined), band(2, -40), band(2, null)],
    };
  });
  // 0123456789abcdef hashes (h*31+c mod 2^32) to 285,443,752; mod 360 that is 112.
  assert.ok(near(deg(r.first.a), 112), `angle ${deg(r.first.a)}`);
  assert.equal(r.first.r, 22);
  assert.ok(near(r.first.x, 41.759) && near(r.first.y, 70.398), `${r.first.x} ${r.first.y}`);
  assert.ok(near(deg(r.second.a), 159));
  assert.deepEqual(r.bands, [22, 28, 28, 34, 34, 39, 32, 32, 44, 44]);
  await done(page);
});

test('spread: close spots move apart along their rings and keep their radius', async () => {
  const page = await openPage(browser, base);
  const r = await page.evaluate(() => {
    const at = (d, r) => spotAt({ a: d * Math.PI / 180, r, x: 0, y: 0 });
    const ring = spread([at(0, 44), at(10, 44)]);
    const same = [at(112, 22), at(112, 22)];
    let passes = 0;
    // Count the passes by watching the angle move by 0.09 per pass.
    const start = same[0].a;
    spread(same);
    passes = Math.round((same[0].a - start) / 0.09);
    const apart = spread([at(0, 22), at(180, 22)]);
    return { ring, same, passes, apart, returned: spread(ring) === ring };
  });
  assert.ok(near(deg(r.ring[0].a), -5.157) && near(deg(r.ring[1].a), 15.157), `${deg(r.ring[0].a)} ${deg(r.ring[1].a)}`);
  assert.equal(r.ring[0].r, 44);
  assert.equal(r.ring[1].r, 44);
  // Cross 0: the first turns forwards, the second backwards, 0.09 rad a pass.
  assert.equal(r.passes, 4);
  assert.ok(near(r.same[0].a - 112 * Math.PI / 180, 0.36) && near(r.same[1].a - 112 * Math.PI / 180, -0.36));
  assert.ok(near(deg(r.same[0].a) - 112, 20.63));
  assert.ok(near(deg(r.apart[0].a), 0) && near(deg(r.apart[1].a), 180), 'spots far apart stay put');
  assert.equal(r.returned, true);
  await done(page);
});

const radarText = () => ({
  quiet: document.querySelector('.radar-quiet') && document.querySelector('.radar-quiet').textContent,
  count: document.querySelector('.count-ring').textContent,
  word: document.querySelector('.count-card b').textContent,
  more: document.querySelector('.count-card .sub').textContent,
  blips: document.querySelectorAll('.radar .blip').length,
  far: document.querySelectorAll('.radar .blip.far').length,
  rows: document.querySelectorAll('.around .near-row').length,
  empty: document.querySelector('.near-empty') && {
    img: document.querySelector('.near-empty img').getAttribute('src'),
    title: document.querySelector('.near-empty b').textContent,
    text: document.querySelector('.near-empty .sub').textContent,
  },
});

test('an empty radar listens, or says ghost mode, and shows the empty list', async () => {
  const empty = {
    img: 'assets/sor/sor_wow.webp',
    title: 'Nobody nearby yet',
    text: 'Sorvane finds people within about 50 metres who have the app open. Keep this window open and they\'ll show up here.',
  };
  for (const [visible, quiet] of [[true, 'Listening for Sorvane nearby…'], [false, 'Ghost mode: you can see, but nobody sees you']]) {
    const page = await openPage(browser, base, snapshot({ me: { ...snapshot().me, visible } }));
    assert.equal(await page.$('.radar-more'), null);
    assert.deepEqual(await page.evaluate(radarText), {
      quiet, count: '0', word: 'people right here', more: 'Over Bluetooth, no internet', blips: 0, far: 0, rows: 0, empty,
    });
    await done(page);
  }
});

test('one direct neighbour and two through the mesh: count 1, "person", two smaller far blips on the outer ring', async () => {
  const snap = snapshot({
    nearby: [nearbyPeer('1111222233334444', 'Mira', 1, -50, { status: 'Here for the coffee' }),
      nearbyPeer('5555666677778888', 'Lea', 2, null), nearbyPeer('9999aaaabbbbcccc', 'Noor', 3, -80)],
  });
  const page = await openPage(browser, base, snap);
  const r = await page.evaluate(radarText);
  assert.deepEqual(r, { quiet: null, count: '1', word: 'person right here', more: '2 more through the mesh', blips: 3, far: 2, rows: 3, empty: null });
  const geo = await page.evaluate(() => {
    const radar = document.querySelector('.radar').getBoundingClientRect();
    return Array.from(document.querySelectorAll('.blip')).map((b) => {
      const av = b.querySelector('.av').getBoundingClientRect();
      const cx = av.left + av.width / 2 - radar.left - radar.width / 2;
      const cy = av.top + av.height / 2 - radar.top - radar.height / 2;
      return { far: b.classList.contains('far'), size: av.width, r: Math.hypot(cx, cy) / radar.width * 100,
        opacity: getComputedStyle(b.querySelector('.av')).opacity, title: b.title };
    });
  });
  assert.ok(Math.abs(geo[0].r - 22) < 0.5, `direct blip at ${geo[0].r}`);
  for (const g of geo.slice(1)) {
    assert.ok(g.far && Math.abs(g.r - 44) < 0.5, `far blip at ${g.r}`);
    assert.ok(g.size < geo[0].size, 'a far blip is smaller');
    assert.equal(g.opacity, '0.85');
  }
  assert.deepEqual(geo.map((g) => g.title), ['Mira · Right here', 'Lea · 2 hops away', 'Noor · 3 hops away']);
  const row = await page.evaluate(() => {
    const rows = document.querySelectorAll('.near-row');
    return {
      first: rows[0].querySelector('.who .sub').textContent,
      blue: rows[0].querySelector('.prox').classList.contains('blue-text'),
      farBlue: rows[1].querySelector('.prox').classList.contains('blue-text'),
      acts: Array.from(rows[0].querySelectorAll('[data-act]')).map((b) => `${b.dataset.act} ${b.dataset.id}`),
    };
  });
  assert.deepEqual(row, {
    first: 'Right here · Here for the coffee', blue: true, farBlue: false,
    acts: ['person 1111222233334444', 'person 1111222233334444', 'wave 1111222233334444', 'open 1111222233334444'],
  });
  await done(page);
});

test('twenty people: fourteen blips, twenty rows; a 40-character name is cut with an ellipsis', async () => {
  const long = 'Maximiliana Theodora Wolkenstein-Rabens'.padEnd(40, 'x');
  const people = Array.from({ length: 20 }, (_, i) =>
    nearbyPeer((i + 1).toString(16).padStart(16, '0'), i === 0 ? long : `Person ${i + 1}`, i < 12 ? 1 : 2, -50 - i * 2));
  const page = await openPage(browser, base, snapshot({ nearby: people }));
  const r = await page.evaluate(radarText);
  assert.equal(r.blips, 14);
  assert.equal(r.rows, 20);
  assert.equal(r.count, '12');
  assert.equal(r.more, '8 more through the mesh');
  // The six the radar has no room for are counted on it, clear of every blip.
  const over = await page.evaluate(() => {
    const el = document.querySelector('.radar .radar-more');
    const a = el.getBoundingClientRect();
    const hit = [...document.querySelectorAll('.radar .blip')].some((b) => {
      const r = b.getBoundingClientRect();
      return r.left < a.right && a.left < r.right && r.top < a.bottom && a.top < r.bottom;
    });
    return [el.textContent, el.getAttribute('aria-label'), hit];
  });
  assert.deepEqual(over, ['+6', '6 more nearby', false]);
  const cut = await page.evaluate(() => [document.querySelector('.blip .tag'), document.querySelector('.near-row .who b')].map((el) => ({
    text: el.textContent, ellipsis: getComputedStyle(el).textOverflow, clipped: el.scrollWidth > el.clientWidth,
  })));
  for (const c of cut) assert.deepEqual(c, { text: long, ellipsis: 'ellipsis', clipped: true });
  await done(page);
});

// A crowd as the radar meets it: names short and long, a spread of signals,
// some people through the mesh; the first twenty are the picture's crowd.
const CROWD = ['Maximiliana Theodora Wolkenstein', 'Jonas', 'Lea', 'Noor', 'Tomás', 'Aiko', 'Ravi', 'Sofia', 'Ben',
  'Ines', 'Omar', 'Yuki', 'Clara', 'Felix', 'Zoe', 'Malik', 'Hana', 'Luca', 'Nia', 'Emil', 'Bartholomew', 'Ida',
  'Kwame Mensah-Boateng', 'Sam', 'Ottilie', 'Wen', 'Lars', 'Priyanka', 'Jo', 'Esperanza', 'Tim', 'Anneliese',
  'Oz', 'Guadalupe', 'Kai', 'Rosalind', 'Eli', 'Magnus', 'Fatou', 'Ulrich'];

// Twenty: twelve in direct reach, as in the pictures; forty: thirty, so the
// fourteen for the radar are all direct and crowd its two inner rings.
const direct = (count) => (count > 20 ? 30 : 12);
function crowd(count) {
  return CROWD.slice(0, count).map((name, i) => nearbyPeer(
    ((i + 1) * 0x9e3779b1).toString(16).padStart(16, '0').slice(-16), name,
    i < direct(count) ? 1 : 2 + (i % 3), i < direct(count) ? -45 - Math.round(i * 33 / direct(count)) : null));
}

// What each blip on show takes on the radar: its avatar's box, its tag's box
// while the tag shows, and how far from the middle the avatar sits (per cent
// of the radar); and the own avatar in the middle.
const radarBoxes = () => {
  const rect = (el) => {
    const b = el.getBoundingClientRect();
    return { l: b.left, t: b.top, r: b.right, b: b.bottom };
  };
  const radar = document.querySelector('.radar').getBoundingClientRect();
  return {
    theme: document.documentElement.dataset.theme,
    me: rect(document.querySelector('.me-spot .av')),
    card: rect(document.querySelector('.radar-card')),
    listed: S.nearby.map((p) => p.name),
    blips: Array.from(document.querySelectorAll('.radar .blip')).filter((b) => getComputedStyle(b).visibility !== 'hidden').map((b) => {
      const av = rect(b.querySelector('.av'));
      const tag = b.querySelector('.tag');
      const shows = getComputedStyle(tag).visibility !== 'hidden' && tag.getClientRects().length > 0;
      const person = S.nearby.find((p) => p.id === b.dataset.id);
      return {
        name: tag.textContent, av, tag: shows ? rect(tag) : null, band: place(person, 0).r, hops: person.hops,
        r: Math.hypot((av.l + av.r) / 2 - radar.left - radar.width / 2, (av.t + av.b) / 2 - radar.top - radar.height / 2) / radar.width * 100,
      };
    }),
  };
};

const cover = (a, b) => Math.min(a.r, b.r) - Math.max(a.l, b.l) > 0.5 && Math.min(a.b, b.b) - Math.max(a.t, b.t) > 0.5;

// Every box on show clear of the others and inside the card, each blip on
// its ring; in the crowd of twenty every blip and every direct neighbour's
// tag on show.
async function crowdFits(page, what, count) {
  const r = await page.evaluate(radarBoxes);
  const boxes = r.blips.flatMap((b) => [[`${b.name}'s avatar`, b.av], ...(b.tag ? [[`${b.name}'s tag`, b.tag]] : [])]);
  boxes.push(['the own avatar', r.me]);
  for (let i = 0; i < boxes.length; i++) {
    const [name, box] = boxes[i];
    assert.ok(box.l >= r.card.l && box.r <= r.card.r && box.t >= r.card.t && box.b <= r.card.b, `${what}: ${name} leaves the card`);
    for (let j = i + 1; j < boxes.length; j++) {
      assert.ok(!cover(box, boxes[j][1]), `${what}: ${name} ${JSON.stringify(box)} covers ${boxes[j][0]} ${JSON.stringify(boxes[j][1])}`);
    }
  }
  for (const b of r.blips) assert.ok(Math.abs(b.r - b.band) < 0.5, `${what}: ${b.name} at ${b.r}, its ring is ${b.band}`);
  if (count === 20) {
    // Room is made by moving blips round first: here all fourteen show,
    // and every direct neighbour keeps a tag.
    assert.equal(r.blips.length, 14, what);
    assert.deepEqual(r.blips.filter((b) => !b.tag && b.hops === 1).map((b) => b.name), [], what);
  } else {
    // Fourteen direct neighbours on the two inner rings do not all fit; the
    // nearest, first in the list, is always there by name.
    assert.ok(r.blips.length >= 8, `${what}: ${r.blips.length} blips`);
    assert.ok(r.blips.some((b) => b.name === r.listed[0] && b.tag), what);
  }
  return r;
}

test('a crowd of twenty or forty: no blip or tag covers another, each blip on its ring, light and dark, at 1120 and 980 px', async () => {
  for (const count of [20, 40]) {
    for (const colorScheme of ['light', 'dark']) {
      for (const width of [1120, 980]) {
        const what = `${count} people, ${colorScheme}, ${width} px`;
        const page = await openPage(browser, base, snapshot({ nearby: crowd(count) }), { viewport: { width, height: 760 }, colorScheme });
        await page.evaluate(() => document.fonts.ready);
        const r = await crowdFits(page, what, count);
        assert.equal(r.theme, colorScheme, what);
        await done(page);
      }
    }
  }
});

test('the crowded radar is fitted again when the window changes size', async () => {
  const page = await openPage(browser, base, snapshot({ nearby: crowd(20) }), { viewport: { width: 1120, height: 760 } });
  await page.evaluate(() => document.fonts.ready);
  await crowdFits(page, '1120 px', 20);
  for (const [width, height] of [[980, 760], [1400, 900], [1120, 700]]) {
    await page.setViewportSize({ width, height });
    // The size watcher answers before the next frame is drawn.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await crowdFits(page, `then ${width}x${height}`, 20);
  }
  await done(page);
});

test('the head greets by name; the own avatar opens the Profile / Settings menu, which switches tabs', async () => {
  const page = await openPage(browser, base);
  const head = await page.evaluate(() => ({
    h1: document.querySelector('.radar-head h1').childNodes[0].textContent,
    sub: document.querySelector('.radar-head h1 span').textContent,
    tip: document.querySelector('[data-act="me-menu"]').title,
  }));
  assert.deepEqual(head, { h1: 'Hey Ada 👋', sub: 'Who\'s around today?', tip: 'Profile and settings' });
  await page.click('[data-act="me-menu"]');
  assert.deepEqual(await page.$$eval('.pop-menu button', (b) => b.map((x) => x.textContent)), ['Profile', 'Settings']);
  // A second click on the same button opens it afresh; a click elsewhere closes it without an action.
  await page.click('[data-act="me-menu"]');
  assert.equal(await page.locator('.pop-menu').count(), 1);
  await page.click('.count-card');
  assert.equal(await page.locator('.pop-menu').count(), 0);
  await page.click('[data-act="me-menu"]');
  await page.click('.pop-menu button:nth-child(2)');
  await page.waitForFunction(() => ui.tab === 'settings');
  assert.equal(await page.locator('.pop-menu').count(), 0);
  assert.equal(await page.locator('[data-act="settings"][data-v="appearance"]').count(), 1);
  await page.click('[data-act="tab"][data-tab="radar"]');
  await page.click('[data-act="me-menu"]');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.pop-menu').count(), 0);
  await page.click('[data-act="me-menu"]');
  await page.click('.pop-menu button:nth-child(1)');
  await page.waitForFunction(() => ui.tab === 'profile' && !!document.getElementById('f-name'));
  await done(page);
});

test('a pop menu stays 8 pixels inside the window and opens above a button near the bottom', async () => {
  const page = await openPage(browser, base, snapshot(), { viewport: { width: 1120, height: 760 } });
  const r = await page.evaluate(() => {
    const b = document.createElement('button');
    document.body.appendChild(b);
    b.style.position = 'fixed';
    const items = [{ label: 'One', act: 'x' }, { label: 'Two', act: 'y', danger: true }];
    const box = (left, top) => {
      b.style.left = left + 'px';
      b.style.top = top + 'px';
      b.style.width = '40px';
      b.style.height = '40px';
      const m = popMenu(b, items).getBoundingClientRect();
      const br = b.getBoundingClientRect();
      return { left: m.left, right: m.right, top: m.top, bottom: m.bottom, bTop: br.top, bBottom: br.bottom, bRight: br.right };
    };
    const red = () => document.querySelector('.pop-menu button:nth-child(2)').classList.contains('red');
    return { corner: box(1100, 700), mid: box(500, 100), low: box(2, 100), red: red(), count: document.querySelectorAll('.pop-menu').length };
  });
  // Menu heights fall on fractions of a pixel.
  const px = (a, b) => assert.ok(Math.abs(a - b) < 1, `${a} is not ${b}`);
  px(r.corner.right, 1120 - 8);
  px(r.corner.bottom, r.corner.bTop - 6);
  px(r.mid.top, r.mid.bBottom + 6);
  px(r.mid.right, r.mid.bRight);
  px(r.low.left, 8);
  assert.equal(r.red, true);
  assert.equal(r.count, 1);
  await done(page);
});

test('names and statuses reach tags, tooltips and headings as text', async () => {
  const evil = '<img src=x onerror="window.__owned=1">"\'&';
  const snap = snapshot({
    me: { ...snapshot().me, name: evil },
    nearby: [nearbyPeer('1111222233334444', evil, 1, -50, { status: evil })],
  });
  const page = await openPage(browser, base, snap);
  await page.waitForTimeout(100);
  const r = await page.evaluate(() => ({
    owned: window.__owned || 0,
    imgs: document.querySelectorAll('#main img[src="x"]').length,
    tag: document.querySelector('.blip .tag').textContent,
    tip: document.querySelector('.blip').title,
    head: document.querySelector('.radar-head h1').childNodes[0].textContent,
    row: document.querySelector('.near-row .who .sub').textContent,
  }));
  assert.deepEqual(r, { owned: 0, imgs: 0, tag: evil, tip: `${evil} · Right here`, head: `Hey ${evil} 👋`, row: `Right here · ${evil}` });
  await page.evaluate(() => switchTab('profile'));
  assert.equal(await page.evaluate(() => document.querySelector('.two-tone').childNodes[0].textContent), evil);
  assert.equal(await page.evaluate(() => window.__owned || 0), 0);
  await done(page);
});

test('the sweep runs two circles 1.8 s apart, and none under reduced motion', async () => {
  for (const motion of ['no-preference', 'reduce']) {
    const page = await openPage(browser, base, snapshot(), { reducedMotion: motion });
    const s = await page.$$eval('.sweep', (l) => l.map((e) => {
      const c = getComputedStyle(e);
      return { name: c.animationName, duration: c.animationDuration, delay: c.animationDelay, opacity: c.opacity };
    }));
    if (motion === 'reduce') {
      assert.deepEqual(s.map((x) => [x.name, x.opacity]), [['none', '0'], ['none', '0']]);
    } else {
      assert.deepEqual(s.map((x) => [x.name, x.duration, x.delay]), [['radar-sweep', '3.6s', '0s'], ['radar-sweep', '3.6s', '1.8s']]);
    }
    await done(page);
  }
});

// The page's running animations: what each one changes, and whether it repeats for ever.
function running(page) {
  return page.evaluate(() => document.getAnimations().filter((a) => a.playState === 'running').map((a) => ({
    on: String(a.effect.target.className),
    changes: [...new Set(a.effect.getKeyframes().flatMap((k) => Object.keys(k)))]
      .filter((k) => !['offset', 'computedOffset', 'easing', 'composite'].includes(k)).sort(),
    endless: a.effect.getTiming().iterations === Infinity,
  })));
}

test('the sweep changes only transform and opacity, rests while the window is hidden, and no other screen moves', async () => {
  const ben = 'b0b0b0b0b0b0b0b0';
  const page = await openPage(browser, base, snapshot({
    nearby: [nearbyPeer(ben, 'Ben')],
    chats: [{ id: ben, name: 'Ben', emoji: '🐼', color: 2, reachable: true, request: false, pinned: false, archived: false,
      group: false, snippet: 'hi', ts: 1, unread: 1, mine: false, status: 0 }],
  }), { reducedMotion: 'no-preference' });
  const sweeping = [{ on: 'sweep', changes: ['opacity', 'transform'], endless: true },
    { on: 'sweep late', changes: ['opacity', 'transform'], endless: true }];
  assert.deepEqual(await running(page), sweeping);
  // As the view reports a minimised or hidden window, and then shown again.
  const seen = (visible) => page.evaluate((v) => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => !v });
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (v ? 'visible' : 'hidden') });
    document.dispatchEvent(new Event('visibilitychange'));
  }, visible);
  await seen(false);
  assert.deepEqual(await running(page), []);
  await seen(true);
  assert.deepEqual(await running(page), sweeping);
  for (const show of [() => switchTab('chats'), () => openChat('b0b0b0b0b0b0b0b0'), () => switchTab('here'),
    () => switchTab('games'), () => switchTab('profile'), () => switchTab('settings')]) {
    await page.evaluate(show);
    await page.waitForTimeout(100);
    assert.deepEqual((await running(page)).filter((a) => a.endless), [], String(show));
  }
  await done(page);
});

test('drawn on the processor, the sweep moves in six held frames a cycle, the circles together, and rests while hidden', async () => {
  for (const motion of ['no-preference', 'reduce']) {
    const page = await openPage(browser, base, snapshot(), {
      reducedMotion: motion, clock: true, init: () => { window.__SORVANE_DRAWING__ = 'processor'; },
    });
    // The page's time stands still but for the steps below.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    const look = () => page.$$eval('.sweep', (l) => l.map((e) => getComputedStyle(e).transform + ' ' + getComputedStyle(e).opacity));
    assert.deepEqual(await running(page), [], motion);
    // What the circles show every 100 ms over two cycles, and when it changed.
    const seen = [];
    const changes = [];
    for (let t = 0; t <= 7200; t += 100) {
      const now = await look();
      if (seen.length && JSON.stringify(now) !== JSON.stringify(seen[seen.length - 1])) changes.push(t);
      seen.push(now);
      await page.clock.runFor(100);
    }
    if (motion === 'reduce') {
      assert.deepEqual(changes, []);
      assert.ok(seen.every((s) => s.every((x) => x.endsWith(' 0'))), 'still and unseen under reduced motion');
    } else {
      // A new frame every 0.6 s and nothing between; six different frames a
      // cycle, the cycle repeating; the late circle shows what the first
      // showed three frames (1.8 s) earlier, so both move in one repaint.
      assert.ok(changes.length >= 11, String(changes));
      for (let i = 1; i < changes.length; i++) assert.equal(changes[i] - changes[i - 1], 600, String(changes));
      const frames = changes.map((t) => seen[t / 100]);
      assert.equal(new Set(frames.slice(0, 6).map((f) => f[0])).size, 6);
      for (let i = 6; i < frames.length; i++) assert.deepEqual(frames[i], frames[i - 6]);
      for (let i = 3; i < frames.length; i++) assert.equal(frames[i][1], frames[i - 3][0]);
      // While the window is hidden, no frame is drawn.
      await page.evaluate(() => {
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
        document.dispatchEvent(new Event('visibilitychange'));
      });
      const before = await look();
      await page.clock.runFor(3600);
      assert.deepEqual(await look(), before);
    }
    await done(page);
  }
});

test('a refresh with the same people writes nothing into the page; a changed one does', async () => {
  const snap = snapshot({ nearby: [nearbyPeer('1111222233334444', 'Mira', 1, -50), nearbyPeer('5555666677778888', 'Lea', 2, null)] });
  const page = await openPage(browser, base, snap);
  const writes = await page.evaluate(async () => {
    let n = 0;
    const obs = new MutationObserver((rs) => { n += rs.length; });
    obs.observe(document.getElementById('main'), { childList: true, subtree: true, attributes: true, characterData: true });
    await refresh();
    await refresh();
    await new Promise((r) => setTimeout(r, 0));
    const same = n;
    window.__host.snap.nearby[0].rssi = -70;
    await refresh();
    await new Promise((r) => setTimeout(r, 0));
    obs.disconnect();
    return { same, changed: n };
  });
  assert.equal(writes.same, 0);
  assert.ok(writes.changed > 0);
  await done(page);
});

test('Wave sends a wave and says so; Chat opens the conversation; the blip asks for the person sheet', async () => {
  const snap = snapshot({ nearby: [nearbyPeer('1111222233334444', 'Mira', 1, -50)] });
  const page = await openPage(browser, base, snap);
  await page.evaluate(() => {
    window.__host.answers.wave = () => null;
    window.openPerson = (id) => { window.__person = id; };
  });
  await page.click('.near-row [data-act="wave"]');
  await page.waitForFunction(() => !document.getElementById('toast').hidden);
  assert.equal(await page.textContent('#toast'), '👋 Waved');
  await page.click('.blip');
  assert.equal(await page.evaluate(() => window.__person), '1111222233334444');
  await page.click('.near-row [data-act="open"]');
  await page.waitForFunction(() => ui.tab === 'chats');
  const calls = await page.evaluate(() => window.__host.calls.filter((c) => ['wave', 'open_chat'].includes(c.cmd)));
  assert.deepEqual(calls, [{ cmd: 'wave', args: { id: '1111222233334444' } }, { cmd: 'open_chat', args: { id: '1111222233334444' } }]);
  assert.equal(await page.evaluate(() => ui.chat), '1111222233334444');
  await done(page);
});
