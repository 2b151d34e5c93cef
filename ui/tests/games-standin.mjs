// The stand-in games module for the table, solo and Imposter screens:
// `state` answers the current state; every other games call is logged and
// answered as the test scripts it (an answer, a refusal, the state after).
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveUi, launch, snapshot, openPage } from './harness.mjs';

function standIn(st) {
  const h = window.__host;
  h.games = { state: st, log: [], script: {} };
  h.answers.ext = (a) => {
    if (a.module !== 'games') return Promise.reject('No such module');
    if (a.action === 'state') return JSON.parse(JSON.stringify(h.games.state));
    h.games.log.push({ action: a.action, args: a.args });
    const s = h.games.script[a.action];
    if (!s) return null;
    if (s.state) h.games.state = s.state;
    if (s.refuse) return Promise.reject(s.refuse);
    return s.answer === undefined ? null : s.answer;
  };
}

export async function openGames(browser, base, st, options = {}) {
  const { snap, ...rest } = options;
  const page = await openPage(browser, base, snap || snapshot(), rest);
  await page.evaluate(standIn, st);
  await page.click('#rail [data-tab=games]');
  await page.waitForFunction(() => GS.st !== null && document.querySelector('.gm-screen'));
  return page;
}

export async function done(page) {
  assert.deepEqual(page.errors, []);
  await page.context().close();
}

export const log = (page) => page.evaluate(() => window.__host.games.log.filter((c) => c.action !== 'screen'));
export const clearLog = (page) => page.evaluate(() => { window.__host.games.log = []; });
export const script = (page, action, s) => page.evaluate(([a, v]) => { window.__host.games.script[a] = v; }, [action, s]);
export const setState = (page, st) => page.evaluate((v) => { window.__host.games.state = v; }, st);
export const reload = (page) => page.evaluate(() => loadGames());
export const settle = (page) => page.waitForTimeout(80);
// Texts of the elements a selector matches.
export const texts = (page, sel) => page.$$eval(sel, (l) => l.map((e) => e.textContent.trim()));

// One static server and browser for a test file; `open` starts a page on
// the Games tab with the given state.
export function gamesBrowser() {
  const env = {};
  before(async () => {
    ({ server: env.server, base: env.base } = await serveUi());
    env.browser = await launch();
  });
  after(async () => {
    if (env.browser) await env.browser.close();
    if (env.server) env.server.close();
  });
  env.open = (st, options) => openGames(env.browser, env.base, st, options);
  return env;
}
