// How long the Games tab takes to draw a full library — 64 chess games, 32
// table games and 32 Imposter rounds with their people and a group — from
// the call of drawGames to the first frame painted after it, in headless
// Chromium against the scripted stand-in (the page's own cost). Each run
// starts from an empty #main, so the whole page is built and laid out.
// Prints the median and spread of 25 draws; the aim is under 30 ms.
// Run: node bench/ui_games_library.mjs (needs ui/tests/node_modules: npm ci there).
import { serveUi, launch, snapshot, openPage } from '../ui/tests/harness.mjs';
import { ME, GROUP, state, person, chess, table, imposter } from '../ui/tests/games-data.mjs';

const RUNS = 25;
const OPENINGS = [[], ['e2e4'], ['e2e4', 'e7e5'], ['d2d4', 'd7d5', 'c2c4']];

function library() {
  const people = [];
  for (let i = 0; i < 64; i++) people.push(person(`00000000000001${i.toString(16).padStart(2, '0')}`, `Player ${i}`));
  const members = [ME, ...people.slice(0, 5).map((p) => p.id)];
  const st = state({ groups: [{ id: GROUP, name: 'Lunch crew', emoji: '👥', color: 0, members, admin: ME }] });
  st.people = st.people.concat(people);
  st.chess = people.map((p, i) => chess(`c${i}`, {
    opponent: p.id, black: i % 2 ? ME : p.id, white: i % 2 ? p.id : ME, color: i % 2 ? 'black' : 'white',
    moves: OPENINGS[i % OPENINGS.length], created: 1000 + i,
  }));
  st.table = Array.from({ length: 32 }, (_, i) => table(`t${i}`, { members: [ME, people[i].id], accepted: [ME, people[i].id] }));
  st.imposter = Array.from({ length: 32 }, (_, i) => imposter(`i${i}`, { members }));
  return st;
}

const { server, base } = await serveUi();
const browser = await launch();
try {
  const page = await openPage(browser, base, snapshot());
  await page.evaluate((st) => {
    window.__host.answers.ext = (a) => (a.action === 'state' ? JSON.parse(JSON.stringify(st)) : null);
  }, library());
  await page.click('#rail [data-tab=games]');
  await page.waitForFunction(() => GS.st !== null && document.querySelectorAll('.gm-mine .gm-row, .gm-mine > *').length > 1);
  await page.evaluate(() => document.fonts.ready);
  const times = await page.evaluate(async (runs) => {
    const painted = () => new Promise((r) => requestAnimationFrame(() => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => r();
      ch.port2.postMessage(0);
    }));
    const out = [];
    for (let i = 0; i < runs + 3; i++) {
      MAIN.html = '';
      document.getElementById('main').innerHTML = '';
      await painted();
      const t0 = performance.now();
      drawGames();
      await painted();
      if (i >= 3) out.push(performance.now() - t0);
    }
    return out;
  }, RUNS);
  const rows = await page.evaluate(() => document.querySelectorAll('.gm-mine [data-act="gm-open"]').length);
  times.sort((a, b) => a - b);
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))].toFixed(1);
  console.log(`Games library, 64 chess + 32 table + 32 Imposter (${rows} rows), drawn to painted: ` +
    `median ${at(0.5)} ms (min ${at(0)}, p90 ${at(0.9)}, max ${at(1)}) over ${RUNS} runs`);
} finally {
  await browser.close();
  server.close();
}
