// Where things sit on the screen, measured in Chromium against the scripted
// stand-in with every style sheet loaded: the style sheets stay out of each
// other's elements, the radar's rings, the media progress ring in a file
// bubble, the photo viewer and the buttons of every confirmation.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveUi, launch, snapshot, openPage, nearbyPeer } from './harness.mjs';
import { NOW, PEOPLE, GROUP, msg, view, chatRows, chatsFor } from './chats-data.mjs';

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

const BEA = PEOPLE.bea.id;

async function done(p) {
  assert.deepEqual(p.errors, []);
  await p.context().close();
}

test('every rule of a feature\'s style sheet names a class or id that no other sheet names', async () => {
  const p = await openPage(browser, base);
  const sheets = await p.evaluate(() => [...document.styleSheets].map((s) => {
    const selectors = [];
    const walk = (rules) => {
      for (const r of rules) {
        if (r.selectorText) selectors.push(...r.selectorText.split(',').map((x) => x.trim()));
        else if (r.cssRules) walk(r.cssRules);
      }
    };
    walk(s.cssRules);
    return { file: s.href.split('/').pop(), selectors };
  }));
  assert.deepEqual(sheets.map((s) => s.file), ['app.css', 'media.css', 'games.css', 'board.css', 'extras.css']);
  const names = (sel) => sel.match(/[.#][A-Za-z_][\w-]*/g) || [];
  const named = new Map(sheets.map((s) => [s.file, new Set(s.selectors.flatMap(names))]));
  const unscoped = [];
  for (const s of sheets.slice(1)) {
    const elsewhere = new Set(sheets.filter((o) => o !== s).flatMap((o) => [...named.get(o.file)]));
    for (const sel of s.selectors) if (!names(sel).some((n) => !elsewhere.has(n))) unscoped.push(`${s.file}: ${sel}`);
  }
  assert.deepEqual(unscoped, []);
  await done(p);
});

const NAMES = ['Mira', 'Jonas', 'Lea', 'Noor', 'Tomás', 'Aiko'];
const people = NAMES.map((n, i) => nearbyPeer((0x2000 + i * 4099).toString(16).padStart(16, '0'), n, i < 4 ? 1 : 2, -50 - i * 6));

for (const scheme of ['light', 'dark']) {
  test(`radar rings (${scheme}): four whole discs and edges centred on the radar, each one even colour`, async () => {
    const p = await openPage(browser, base, snapshot({ nearby: people, mesh_count: people.length }),
      { colorScheme: scheme, reducedMotion: 'reduce' });
    const r = await p.evaluate(() => {
      const radar = document.querySelector('.radar').getBoundingClientRect();
      const rings = [...document.querySelectorAll('.radar > [class*="ring"]')].map((el) => {
        const b = el.getBoundingClientRect();
        const cs = getComputedStyle(el);
        return { cls: el.className, dx: b.left + b.width / 2 - (radar.left + radar.width / 2),
          dy: b.top + b.height / 2 - (radar.top + radar.height / 2), w: b.width / radar.width, h: b.height / radar.height,
          image: cs.backgroundImage, mask: cs.webkitMaskImage || cs.maskImage, bg: cs.backgroundColor, radius: cs.borderRadius,
          animation: cs.animationName };
      });
      return rings;
    });
    assert.deepEqual(r.map((x) => x.cls), ['radar-ring r1', 'radar-ring r2', 'radar-ring r3', 'radar-ring edge']);
    const want = { 'radar-ring r1': 0.98, 'radar-ring r2': 0.74, 'radar-ring r3': 0.5, 'radar-ring edge': 0.98 };
    for (const x of r) {
      assert.ok(Math.abs(x.dx) < 0.6 && Math.abs(x.dy) < 0.6, `${x.cls} off centre by ${x.dx}, ${x.dy}`);
      assert.ok(Math.abs(x.w - want[x.cls]) < 0.01 && Math.abs(x.h - want[x.cls]) < 0.01, `${x.cls} ${x.w}x${x.h}`);
      assert.equal(x.image, 'none', `${x.cls} draws a gradient`);
      assert.equal(x.mask, 'none', `${x.cls} is masked`);
      assert.equal(x.radius, '50%');
      assert.equal(x.animation, 'none');
    }
    // The three discs are filled, each a different blue; the edge is a line only.
    const fills = r.slice(0, 3).map((x) => x.bg);
    assert.equal(new Set(fills).size, 3, fills.join(' '));
    for (const f of fills) assert.notEqual(f, 'rgba(0, 0, 0, 0)');
    assert.equal(r[3].bg, 'rgba(0, 0, 0, 0)');
    await done(p);
  });
}

function meta(fid, over = {}) {
  return JSON.stringify({ fid, name: 'Trail map.pdf', mime: 'application/pdf', size: 3145728, sha: '0'.repeat(64), n: 24, ...over });
}

async function mediaChat(messages, media, options = {}) {
  const snap = snapshot({ chats: chatRows() });
  snap.ext.media = media;
  const p = await openPage(browser, base, snap, { timezoneId: 'UTC', locale: 'en-GB', ...options });
  await chatsFor(p, { [BEA]: view(BEA, messages, { peer: { ...PEOPLE.bea }, reachable: true }) });
  await p.evaluate((id) => openChat(id), BEA);
  return p;
}

test('a file mid-transfer draws its progress ring inside the icon circle, turning or not', async () => {
  const p = await mediaChat([
    msg('f1', BEA, NOW - 3000, { kind: 'file', body: meta('file0001') }),
    msg('f2', BEA, NOW - 2000, { kind: 'file', body: meta('file0002', { name: 'Waiting.zip' }) }),
    msg('v1', BEA, NOW - 1000, { kind: 'voice', body: meta('voice001', { name: 'v.ogg', mime: 'audio/ogg', dur: 7 }) }),
  ], { progress: { file0001: 0.84 }, done: [], gone: [] });
  await p.waitForSelector('.file-ic .media-ring');
  const boxes = await p.evaluate(() => [...document.querySelectorAll('.file-ic, .voice-btn')].map((holder) => {
    const ring = holder.querySelector('.media-ring');
    const h = holder.getBoundingClientRect();
    const b = ring.getBoundingClientRect();
    return { status: holder.closest('.file-box, .voice').textContent, spin: ring.classList.contains('spin'),
      dx: b.left + b.width / 2 - (h.left + h.width / 2), dy: b.top + b.height / 2 - (h.top + h.height / 2),
      w: b.width, inside: b.left >= h.left && b.right <= h.right && b.top >= h.top && b.bottom <= h.bottom,
      turn: getComputedStyle(ring).getPropertyValue('--turn').trim() };
  }));
  assert.equal(boxes.length, 3);
  assert.match(boxes[0].status, /3\.0 MB · 84%/);
  assert.deepEqual(boxes.map((b) => b.spin), [false, true, true]);
  assert.equal(boxes[0].turn, '0.84');
  for (const b of boxes) {
    // A turning ring's box grows with the rotation, so only its centre is compared.
    assert.ok(Math.abs(b.dx) < 1 && Math.abs(b.dy) < 1, `${b.status}: ring off centre by ${b.dx}, ${b.dy}`);
    if (!b.spin) assert.ok(b.inside, `${b.status}: ring outside its circle`);
    assert.ok(b.w >= 20 && b.w <= 34, `${b.status}: ring ${b.w} px wide`);
  }
  await done(p);
});

// A photo of the given size as a data URL, drawn in the page.
async function showPhoto(p, w, h) {
  await p.evaluate(async ([w, h]) => {
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    const g = c.getContext('2d');
    g.fillStyle = '#3c8';
    g.fillRect(0, 0, w, h);
    const img = document.querySelector('#viewer .viewer-img');
    img.src = c.toDataURL('image/png');
    await img.decode();
  }, [w, h]);
}

// The rectangle the photo is painted in: the element's box letterboxed to the photo's shape.
const paintedPhoto = (p) => p.evaluate(() => {
  const img = document.querySelector('#viewer .viewer-img');
  const b = img.getBoundingClientRect();
  const fit = getComputedStyle(img).objectFit;
  let w = b.width;
  let h = b.height;
  if (fit === 'contain') {
    const s = Math.min(b.width / img.naturalWidth, b.height / img.naturalHeight);
    w = img.naturalWidth * s;
    h = img.naturalHeight * s;
  }
  const bar = document.querySelector('#viewer .viewer-bar').getBoundingClientRect();
  const left = b.left + (b.width - w) / 2;
  const top = b.top + (b.height - h) / 2;
  return { left, top, right: left + w, bottom: top + h, barBottom: bar.bottom, vw: innerWidth, vh: innerHeight };
});

test('the photo viewer shows the whole photo centred below its bar, wide or tall, in a large and a small window', async () => {
  for (const [vw, vh] of [[1120, 760], [760, 700]]) {
    const p = await mediaChat([msg('p1', BEA, NOW - 1000, { kind: 'image', body: meta('photo0001', { name: 'p.webp', mime: 'image/webp', w: 4000, h: 3000 }) })],
      { progress: {}, done: ['photo0001'], gone: [] }, { viewport: { width: vw, height: vh } });
    await p.evaluate(() => openViewer('photo0001'));
    for (const [w, h] of [[4000, 3000], [1200, 4000], [300, 200]]) {
      await showPhoto(p, w, h);
      const r = await paintedPhoto(p);
      const where = `${w}x${h} in ${vw}x${vh}: ${JSON.stringify(r)}`;
      assert.ok(r.left >= 0 && r.right <= r.vw + 0.5 && r.bottom <= r.vh + 0.5, `cut off: ${where}`);
      assert.ok(r.top >= r.barBottom, `under the bar: ${where}`);
      assert.ok(Math.abs((r.left + r.right) / 2 - r.vw / 2) < 1, `not centred across: ${where}`);
      // Centred in the room below the bar (64 px at the top, 24 at the bottom).
      assert.ok(Math.abs((r.top + r.bottom) / 2 - (64 + (r.vh - 24)) / 2) < 1, `not centred down: ${where}`);
      // A large photo fills the room one way or the other.
      if (w > vw) assert.ok(r.right - r.left > vw - 49 || r.bottom - r.top > vh - 89, `shrunk too far: ${where}`);
    }
    await done(p);
  }
});

test('the buttons of every confirmation stand on one line, the red one too', async () => {
  const snap = snapshot({ chats: chatRows() });
  const p = await openPage(browser, base, snap, { timezoneId: 'UTC', locale: 'en-GB' });
  await chatsFor(p, { [BEA]: view(BEA, [msg('L1', snap.id, NOW - 1000)], { peer: { ...PEOPLE.bea }, reachable: true }) });
  await p.evaluate((id) => openChat(id), BEA);
  const ask = (act, id) => p.evaluate(([act, id]) => {
    const b = document.createElement('button');
    b.dataset.act = act;
    if (id) b.dataset.id = id;
    document.body.appendChild(b);
    b.click();
    b.remove();
  }, [act, id]);
  const asks = [
    ['Delete message?', () => ask('delete', 'L1')],
    ['Clear this chat?', () => ask('clear-chat', BEA)],
    ['Leave this group?', () => ask('leave-group', GROUP)],
    ['Erase everything?', () => ask('wipe')],
    ['Resign this game?', () => p.evaluate(() => gConfirm('Resign this game?', 'Your friend wins. You can invite them to a new game afterward.',
      'gm-resign-now', 'Resign', { id: 'c1' }))],
  ];
  for (const [title, open] of asks) {
    await open();
    await p.waitForSelector('#sheet:not([hidden]) .confirm-buttons');
    const r = await p.evaluate(() => ({
      title: document.querySelector('#sheet h3').textContent,
      buttons: [...document.querySelectorAll('#sheet .confirm-buttons button')].map((b) => {
        const x = b.getBoundingClientRect();
        return { label: b.textContent, red: b.classList.contains('red'), top: x.top, bottom: x.bottom };
      }),
    }));
    assert.equal(r.title, title);
    assert.ok(r.buttons.length >= 2 && r.buttons.some((b) => b.red), JSON.stringify(r));
    for (const b of r.buttons) {
      assert.equal(b.top, r.buttons[0].top, `${title}: ${b.label} stands apart`);
      assert.equal(b.bottom, r.buttons[0].bottom, `${title}: ${b.label} stands apart`);
    }
    await p.evaluate(() => closeSheet());
  }
  await done(p);
});

test('before the back end answers, the page shows its loading frame, and it keeps asking until the state is there', async () => {
  const p = await browser.newPage({ viewport: { width: 1120, height: 760 } });
  p.errors = [];
  p.on('pageerror', (e) => p.errors.push(String(e)));
  await p.addInitScript(() => {
    // A back end still setting up: every command is refused until it is ready.
    window.__ready = false;
    window.__asked = 0;
    window.T = {
      invoke(cmd) {
        if (cmd === 'snapshot') window.__asked++;
        if (!window.__ready) return Promise.reject(`state not managed for command ${cmd}`);
        if (cmd === 'snapshot') return Promise.resolve(window.__snap);
        return Promise.resolve(cmd === 'about' ? { version: '0.1.0', os: 'linux' } : null);
      },
      listen: () => Promise.resolve(() => Promise.resolve()),
    };
  });
  await p.goto(base + 'index.html');
  await p.waitForFunction(() => window.__asked >= 3);
  const boot = await p.evaluate(() => {
    const b = document.getElementById('boot');
    const r = b.getBoundingClientRect();
    return { text: b.textContent, shown: getComputedStyle(b).display !== 'none' && r.width > 0, loading: document.getElementById('app').classList.contains('loading') };
  });
  assert.deepEqual(boot, { text: 'Starting Sorvane…', shown: true, loading: true });
  await p.evaluate((snap) => { window.__snap = snap; window.__ready = true; }, snapshot({ nearby: people.slice(0, 2) }));
  // The page's next try comes 100 ms on; a loaded machine may take seconds to draw what it got.
  await p.waitForFunction(() => !document.getElementById('app').classList.contains('loading'));
  assert.equal(await p.evaluate(() => getComputedStyle(document.getElementById('boot')).display), 'none');
  assert.equal(await p.locator('.radar .blip').count(), 2);
  assert.deepEqual(p.errors, []);
  await p.close();
});
