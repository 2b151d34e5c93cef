// How long the Games tab takes to draw a full library — 64 chess games, 32
// table games and 32 Imposter rounds with their people and a group — in
// headless Chromium against the scripted stand-in. Each run starts from an
// empty #main, so the whole page is built, laid out and painted.
//   - the page's own work: drawGames called at the start of a frame, to the
//     end of that frame's paint (aim: median under 30 ms);
//   - as a click would see it at worst: drawGames called just after a frame
//     was painted, to the next painted frame, which adds the wait of up to one
//     frame interval for the next frame to begin.
// Prints the median and spread of 25 draws of each.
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
    // A message posted from a frame callback arrives once that frame's
    // style, layout and paint are done.
    const afterPaint = () => new Promise((r) => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => r(performance.now());
      ch.port2.postMessage(0);
    });
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    const painted = async () => {
      await frame();
      return afterPaint();
    };
    const own = [], late = [];
    for (let i = 0; i < runs + 3; i++) {
      MAIN.html = '';
      document.getElementById('main').innerHTML = '';
      await painted();
      const work = await new Promise((r) => requestAnimationFrame(() => {
        const t0 = performance.now();
        drawGames();
        afterPaint().then((t1) => r(t1 - t0));
      }));
      MAIN.html = '';
      document.getElementById('main').innerHTML = '';
      await painted();
      const t0 = performance.now();
      drawGames();
      const waited = (await painted()) - t0;
      if (i >= 3) {
        own.push(work);
        late.push(waited);
      }
    }
    return { own, late };
  }, RUNS);
  const rows = await page.evaluate(() => document.querySelectorAll('.gm-mine [data-act="gm-open"]').length);
  const report = (label, list) => {
    const sorted = list.slice().sort((a, b) => a - b);
    const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))].toFixed(1);
    console.log(`  ${label}: median ${at(0.5)} ms (min ${at(0)}, p90 ${at(0.9)}, max ${at(1)})`);
  };
  console.log(`Games library, 64 chess + 32 table + 32 Imposter (${rows} rows), ${RUNS} draws each:`);
  report('the page\'s own work, drawn at a frame\'s start to painted', times.own);
  report('drawn just after a painted frame to the next painted frame', times.late);
} finally {
  await browser.close();
  server.close();
}
