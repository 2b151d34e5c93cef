// Pictures of the radar, welcome, profile and settings screens for people to
// look at (not a test): light and dark, 1120x760 (the radar also at 980 px).
// With UI_TEST_HOST set they come from the program's own back end, filled
// from ui/tests/seeds/; without it from the scripted stand-in.
// Written to $SORVANE_UI_SHOTS (default build/release/ui-shots).
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { serveUi, launch, snapshot, openPage, nearbyPeer, startHost } from './harness.mjs';

const out = path.resolve(process.env.SORVANE_UI_SHOTS || 'build/release/ui-shots');
await mkdir(out, { recursive: true });
const browser = await launch();

const toProfile = (p) => p.evaluate(() => switchTab('profile'));
const toSettings = (p) => p.evaluate(() => switchTab('settings'));
const toCategory = (cat) => (p) => p.evaluate(async (c) => {
  await switchTab('settings');
  await openSettings(c);
}, cat);

async function shoot(page, name, scheme, go) {
  if (go) await go(page);
  await page.evaluate(() => document.fonts.ready);
  await page.waitForTimeout(150);
  const file = path.join(out, `${name}-${scheme}.png`);
  await page.screenshot({ path: file });
  console.log(`shots: ${file}`);
}

if (process.env.UI_TEST_HOST) {
  const shots = [
    ['radar-seeded', 'everyday', 1120, null],
    ['radar-empty', 'radar-quiet', 1120, null],
    ['radar-20', 'radar-crowd', 1120, null],
    ['radar-980', 'everyday', 980, null],
    // The welcome screen of a new installation is among the frame's pictures (shots.mjs).
    ['profile', 'everyday', 1120, toProfile],
    ['settings', 'everyday', 1120, toSettings],
    ['privacy', 'radar-quiet', 1120, toCategory('privacy')],
    ['this-laptop', 'everyday', 1120, toCategory('about')],
  ];
  const hosts = {};
  try {
    for (const [name, seed, width, go] of shots) {
      const key = seed || '';
      if (!hosts[key]) hosts[key] = await startHost(process.env.UI_TEST_HOST, seed ? { seed } : {});
      for (const scheme of ['light', 'dark']) {
        const context = await browser.newContext({ colorScheme: scheme, reducedMotion: 'reduce', viewport: { width, height: 760 } });
        const page = await context.newPage();
        await page.goto(hosts[key].base + 'index.html');
        await page.waitForFunction(() => !document.getElementById('app').classList.contains('loading'));
        await shoot(page, name, scheme, go);
        await context.close();
      }
    }
  } finally {
    await browser.close();
    for (const h of Object.values(hosts)) await h.stop();
  }
  process.exit(0);
}

const { server, base } = await serveUi();

const NAMES = ['Mira', 'Jonas', 'Lea', 'Noor', 'Tomás', 'Aiko', 'Ravi', 'Sofia', 'Ben', 'Ines', 'Omar', 'Yuki',
  'Clara', 'Felix', 'Zoe', 'Malik', 'Hana', 'Luca', 'Nia', 'Emil'];
const EMOJI = ['🐼', '🦊', '🐙', '🦄', '🐸', '👾', '🤖', '🌸', '🔥', '⚡', '🌊', '🍕', '🎧', '🚀', '🌙', '🍀', '🐝', '🦋', '🐳', '🎨'];
const person = (i, hops, rssi, status = '') => nearbyPeer((0x1000 + i * 7919).toString(16).padStart(16, '0'), NAMES[i], hops, rssi,
  { emoji: EMOJI[i], color: i % 8, status });
const seeded = [person(0, 1, -50, 'Here for the coffee'), person(1, 1, -70, 'Deadline at 5'), person(2, 2, -60), person(3, 1, null)];
const crowd = NAMES.map((_, i) => person(i, i < 11 ? 1 : 2 + (i % 2), i < 11 ? -48 - i * 3 : -70));
const me = { ...snapshot().me, name: 'Ada', status: 'Building radios', interests: ['music', 'tech', 'coffee'] };
const base0 = { me, id: '0123456789abcdef', key: ['🐶', '🍕', '⚓', '❄️', '🧲', '⭐'] };

const screens = [
  ['radar-seeded', snapshot({ ...base0, nearby: seeded, mesh_count: 4 }), 1120, null],
  ['radar-empty', snapshot(base0), 1120, null],
  ['radar-20', snapshot({ ...base0, nearby: crowd, mesh_count: 20 }), 1120, null],
  ['radar-980', snapshot({ ...base0, nearby: seeded, mesh_count: 4 }), 980, null],
  ['welcome', snapshot({ onboarded: false, me: { ...me, name: '', status: '', emoji: '🙂', color: 3, interests: [] } }), 1120, null],
  ['profile', snapshot(base0), 1120, toProfile],
  ['settings', snapshot(base0), 1120, toSettings],
  ['privacy', snapshot(base0), 1120, async (p) => p.evaluate(async () => {
    window.__host.answers.people = () => [{ id: 'ab12ab12ab12ab12', name: 'Kai', emoji: '🐸', color: 4, blocked: true }];
    await switchTab('settings');
    await openSettings('privacy');
  })],
  ['this-laptop', snapshot(base0), 1120, toCategory('about')],
];
try {
  for (const [name, snap, width, go] of screens) {
    for (const scheme of ['light', 'dark']) {
      const page = await openPage(browser, base, snap, { colorScheme: scheme, reducedMotion: 'reduce', viewport: { width, height: 760 } });
      await shoot(page, name, scheme, go);
      await page.context().close();
    }
  }
} finally {
  await browser.close();
  server.close();
}
