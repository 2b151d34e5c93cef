// The page frame in Chromium: refresh coalescing, render dispatch, the rail,
// display helpers, the main-area writer, drafts, theme and toast.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveUi, launch, patience, snapshot, openPage } from './harness.mjs';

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

test('ten "changed" during one slow refresh bring exactly one more snapshot', async () => {
  const page = await openPage(browser, base);
  const counts = await page.evaluate(async () => {
    const h = window.__host;
    const start = h.count('snapshot');
    h.delay = 300;
    h.emit();
    await new Promise((r) => setTimeout(r, 50));
    for (let i = 0; i < 10; i++) h.emit();
    await new Promise((r) => setTimeout(r, 1200));
    return { start, after: h.count('snapshot') };
  });
  assert.deepEqual(counts, { start: 1, after: 3 });
  await done(page);
});

test('a refresh fetches the open conversation only when there is one, on any tab', async () => {
  const page = await openPage(browser, base);
  const calls = await page.evaluate(async () => {
    const h = window.__host;
    const quiet = async () => {
      h.calls = [];
      await refresh();
      return h.calls.map((c) => c.cmd + (c.args.id ? ' ' + c.args.id : ''));
    };
    const none = await quiet();
    await openChat('b7c6d5e4f3a21009');
    await switchTab('radar');
    const open = await quiet();
    return { none, open, tab: ui.tab };
  });
  assert.deepEqual(calls, { none: ['snapshot'], open: ['snapshot', 'chat b7c6d5e4f3a21009'], tab: 'radar' });
  await done(page);
});

test('the rail shows the radio state, the reach line and the counts', async () => {
  const chats = [
    { id: '#here', unread: 4 },
    { id: 'p1', unread: 2, archived: true },
    { id: 'p2', unread: 3, request: true },
    { id: 'g:0011223344556677', unread: 1 },
  ];
  const cases = [
    { over: { radio: '' }, dot: false, bold: 'On the air', text: 'Starting Bluetooth…' },
    { over: { radio: 'Looking for people nearby', mesh_count: 3 }, dot: true, bold: '3 in reach', text: 'Looking for people nearby' },
    { over: { radio: 'Turn on Bluetooth to find people', mesh_count: 2 }, dot: false, bold: '2 in reach', text: 'Turn on Bluetooth to find people' },
    { over: { mesh_count: 5, me: { ...snapshot().me, visible: false } }, dot: true, bold: 'Ghost mode', text: 'Looking for people nearby' },
    { over: { chats, ext: { ...snapshot().ext, games: { waiting: 2, error: null } } }, counts: { chats: '6', here: '4', games: '2' } },
    { over: { chats: [{ id: 'p1', unread: 0 }] }, counts: {} },
  ];
  for (const c of cases) {
    const page = await openPage(browser, base, snapshot(c.over));
    const rail = await page.evaluate(() => ({
      dot: document.querySelector('#rail .radio .dot').classList.contains('live'),
      bold: document.querySelector('#rail .radio b').textContent,
      text: document.querySelector('#rail .radio span:not(.dot)').textContent,
      counts: Object.fromEntries([...document.querySelectorAll('#rail [data-act=tab]')]
        .filter((b) => b.querySelector('.count')).map((b) => [b.dataset.tab, b.querySelector('.count').textContent])),
      tabs: [...document.querySelectorAll('#rail [data-act=tab]')].map((b) => b.dataset.tab + (b.classList.contains('on') ? '*' : '')),
    }));
    assert.deepEqual(rail.tabs, ['radar*', 'chats', 'here', 'games'], JSON.stringify(c.over));
    if (c.counts) assert.deepEqual(rail.counts, c.counts, JSON.stringify(c.over));
    else assert.deepEqual({ dot: rail.dot, bold: rail.bold, text: rail.text }, { dot: c.dot, bold: c.bold, text: c.text });
    await done(page);
  }
});

test('esc and hue', async () => {
  const page = await openPage(browser, base);
  const r = await page.evaluate(() => ({
    esc: ['&', '<', '>', '"', "'", null, undefined, 0, 'a<b>&"c\''].map(esc),
    hue: [-1, 9, -34215, -16743684, 0, 7, 8, -8, 255, -255, 256].map(hue),
    group: [isGroup('g:0011223344556677'), isGroup('#here'), isGroup(null)],
  }));
  assert.deepEqual(r.esc, ['&amp;', '&lt;', '&gt;', '&quot;', '&#39;', '', '', '0', 'a&lt;b&gt;&amp;&quot;c&#39;']);
  assert.deepEqual(r.hue, ['#EC4899', '#FF7A59', '#ff7a59', '#0082fc', '#0082FC', '#EC4899', '#0082FC',
    '#0082FC', '#EC4899', '#FF7A59', '#000100']);
  assert.deepEqual(r.group, [true, false, false]);
  await done(page);
});

test('back-end texts reach the page as text, never as markup', async () => {
  const evil = '<img src=x onerror="window.owned=1">';
  const page = await openPage(browser, base, snapshot({ radio: evil, chats: [{ id: 'p1', unread: 1 }] }));
  const r = await page.evaluate(async (evil) => {
    toast(evil);
    await new Promise((res) => setTimeout(res, 100));
    return {
      radio: document.querySelector('#rail .radio span:not(.dot)').textContent,
      toast: document.getElementById('toast').textContent,
      imgs: document.querySelectorAll('#rail img:not([src$="logo.svg"]), #toast img').length,
      owned: window.owned === 1,
    };
  }, evil);
  assert.deepEqual(r, { radio: evil, toast: evil, imgs: 0, owned: false });
  await done(page);
});

test('writing the same markup to #main touches nothing; new markup keeps the scroll of same-class scrollers', async () => {
  const page = await openPage(browser, base);
  const r = await page.evaluate(async () => {
    const tall = (n) => '<div style="height:2000px">' + n + '</div>';
    const markup = '<div class="page" style="height:200px;overflow:auto">' + tall('a') + '</div>' +
      '<div class="scroll" style="height:200px;overflow:auto">' + tall('b') + '</div>';
    MAIN.html = markup;
    const main = document.getElementById('main');
    main.querySelector('.page').scrollTop = 300;
    main.querySelector('.scroll').scrollTop = 500;
    const seen = [];
    const obs = new MutationObserver((m) => seen.push(...m));
    obs.observe(main, { childList: true, subtree: true, attributes: true, characterData: true });
    const first = main.firstElementChild;
    MAIN.html = markup;
    await Promise.resolve();
    const same = { mutations: seen.length, kept: main.firstElementChild === first, top: first.scrollTop };
    obs.disconnect();
    // The second scroller changes its class: only the first keeps its offset.
    MAIN.html = '<div class="page" style="height:200px;overflow:auto">' + tall('c') + '</div>' +
      '<div class="scroll other" style="height:200px;overflow:auto">' + tall('d') + '</div>';
    return { same, page: main.querySelector('.page').scrollTop, scroll: main.querySelector('.scroll').scrollTop };
  });
  assert.deepEqual(r, { same: { mutations: 0, kept: true, top: 300 }, page: 300, scroll: 0 });
  await done(page);
});

test('a draft survives a round trip through another tab', async () => {
  const page = await openPage(browser, base);
  await page.evaluate(() => openChat('b7c6d5e4f3a21009'));
  await page.fill('#compose', 'half a thought');
  await page.click('#rail [data-tab=radar]');
  await page.waitForFunction(() => ui.tab === 'radar' && !document.getElementById('compose'));
  await page.click('#rail [data-tab=chats]');
  await page.waitForFunction(() => document.getElementById('compose'));
  assert.equal(await page.inputValue('#compose'), 'half a thought');
  const opened = await page.evaluate(() => window.__host.calls.filter((c) => c.cmd === 'open_chat').map((c) => c.args.id));
  assert.deepEqual(opened, ['b7c6d5e4f3a21009', null, 'b7c6d5e4f3a21009']);
  await done(page);
});

test('without a games script the Games tab shows its own page', async () => {
  const page = await openPage(browser, base);
  // The games script is loaded with the page; take its hook away again.
  await page.evaluate(() => { window.gamesPage = undefined; });
  await page.click('#rail [data-tab=games]');
  await page.waitForFunction(() => ui.tab === 'games');
  const text = await page.evaluate(() => {
    const h = document.querySelector('#main .two-tone');
    return [h.firstChild.textContent, h.querySelector('span').textContent];
  });
  assert.deepEqual(text, ['Games', 'Play with people nearby']);
  await done(page);
});

test('before onboarding the frame is bare and the welcome screen is drawn once', async () => {
  const page = await openPage(browser, base, snapshot({ onboarded: false }));
  const r = await page.evaluate(async () => {
    const w = document.querySelector('.welcome');
    await refresh();
    await refresh();
    return { bare: document.getElementById('app').classList.contains('bare'), same: document.querySelector('.welcome') === w,
      rail: document.getElementById('rail').childElementCount };
  });
  assert.deepEqual(r, { bare: true, same: true, rail: 0 });
  await done(page);
});

test('a toast shown a second after another stays 2.6 s from its own start', async () => {
  const page = await openPage(browser, base, snapshot(), { clock: true });
  await page.clock.pauseAt(Date.now() + 1000);
  await page.evaluate(() => toast('first'));
  await page.clock.runFor(1000);
  await page.evaluate(() => toast('second'));
  await page.clock.runFor(2599);
  assert.deepEqual(await page.evaluate(() => [document.getElementById('toast').hidden, document.getElementById('toast').textContent]),
    [false, 'second']);
  await page.clock.runFor(2);
  assert.equal(await page.evaluate(() => document.getElementById('toast').hidden), true);
  await done(page);
});

test('theme "system" follows the system colour scheme at once', async () => {
  const page = await openPage(browser, base);
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
  await page.emulateMedia({ colorScheme: 'dark' });
  // At once: by the scheme's own event, with no refresh (the count below); the
  // wait is only for a loaded machine.
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark', null, { timeout: patience(5000) });
  assert.equal(await page.evaluate(() => window.__host.count('snapshot')), 1);
  await done(page);
});

test('theme preference "dark" and "light" override the system', async () => {
  for (const [theme, scheme, want] of [['dark', 'light', 'dark'], ['light', 'dark', 'light'], ['', 'dark', 'dark'], ['odd', 'dark', 'light']]) {
    const page = await openPage(browser, base, snapshot({ theme }), { colorScheme: scheme });
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), want, theme);
    await done(page);
  }
});

test('the dark theme swaps every token and keeps the accent', async () => {
  const page = await openPage(browser, base, snapshot({ theme: 'dark' }));
  const r = await page.evaluate(() => {
    const css = getComputedStyle(document.documentElement);
    const token = (n) => css.getPropertyValue('--' + n).trim().toUpperCase();
    return {
      tokens: ['canvas', 'card', 'well', 'line', 'ink', 'ink-2', 'ink-3', 'blue', 'blue-ink', 'blue-1', 'green', 'red', 'red-ink'].map(token),
      body: getComputedStyle(document.body).backgroundColor,
      scheme: css.colorScheme,
      onTab: getComputedStyle(document.querySelector('#rail .rail-item.on')).backgroundColor,
    };
  });
  assert.deepEqual(r, {
    tokens: ['#0C0D10', '#17181C', '#222328', '#2A2C32', '#F2F3F5', '#9A9EA8', '#8A8E98', '#0067CB', '#4FA5FF', '#0E1B2C', '#2BCB7E', '#CF2A41',
      '#FF5C6F'],
    body: 'rgb(12, 13, 16)',
    scheme: 'dark',
    onTab: 'rgb(23, 24, 28)',
  });
  await done(page);
});

test('at 980 px the rail shrinks to icons, keeping the counts and the radio\'s state; at 981 px it shows labels', async () => {
  const chats = [{ id: 'p1', unread: 2 }];
  for (const [width, rail, labels] of [[980, 76, false], [981, 252, true]]) {
    const page = await openPage(browser, base, snapshot({ chats }), { viewport: { width, height: 760 } });
    const r = await page.evaluate(() => ({
      rail: document.getElementById('rail').getBoundingClientRect().width,
      label: getComputedStyle(document.querySelector('#rail .label')).display !== 'none',
      count: getComputedStyle(document.querySelector('#rail .count')).display !== 'none',
      brand: getComputedStyle(document.querySelector('#rail .brand span')).display !== 'none',
      radio: getComputedStyle(document.querySelector('#rail .radio-text b')).display !== 'none',
      status: getComputedStyle(document.querySelector('#rail .radio-text span')).display !== 'none',
      icon: document.querySelector('#rail .i').getBoundingClientRect().width,
    }));
    assert.deepEqual(r, { rail, label: labels, count: true, brand: labels, radio: true, status: labels, icon: 20 }, String(width));
    await done(page);
  }
});

test('an avatar takes its colour from the hue, a group colour included, through the style object', async () => {
  const page = await openPage(browser, base);
  const r = await page.evaluate(async () => {
    MAIN.html = '<div class="page">' + avatar({ emoji: '🦊', color: 1 }, 60, true) + avatar({ emoji: '🪐', color: -34215 }) + '</div>';
    await Promise.resolve();
    const [a, b] = document.querySelectorAll('#main .av');
    return {
      a: [a.style.getPropertyValue('--h'), a.getBoundingClientRect().width, a.querySelector('img').getAttribute('src'), a.classList.contains('live')],
      b: [b.style.getPropertyValue('--h'), b.getBoundingClientRect().width, b.textContent],
      styleAttrInMarkup: MAIN.html.includes('style='),
    };
  });
  assert.deepEqual(r, { a: ['#FF7A59', 60, 'assets/emoji/1.webp', true], b: ['#ff7a59', 44, '🪐'], styleAttrInMarkup: false });
  await done(page);
});
