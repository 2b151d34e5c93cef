// Serves ui/ to headless Chromium with a scripted stand-in for the desktop
// shell's `T`: the test sets the snapshot and chat answers, delays the
// snapshot, emits "changed" and reads back every command the page sent.
import http from 'node:http';
import { appendFileSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const UI = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css',
  '.svg': 'image/svg+xml', '.webp': 'image/webp', '.woff2': 'font/woff2', '.png': 'image/png',
};

export function serveUi() {
  const server = http.createServer(async (req, res) => {
    const rel = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '');
    const file = path.resolve(UI, rel || 'index.html');
    if (!file.startsWith(UI + path.sep) || file.includes(`${path.sep}tests${path.sep}`)) {
      res.writeHead(404).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({ server, base: `http://127.0.0.1:${server.address().port}/` }));
  });
}

// How much slower than usual this machine is right now, from the browser's
// own start (about a second on an idle machine, minutes at a load of 40 on
// eight cores): every wait of the harness and the scripts is scaled by it, so
// a busy machine makes a run slower, not red. One at least, at most 20.
let slowness = 1;
export function patience(ms) {
  return Math.round(ms * slowness);
}

// The start is bounded by the caller (scripts/test.d/ui.sh stops a script
// that has shown no progress for minutes), not by a limit of its own.
export async function launch() {
  const started = Date.now();
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    timeout: 0,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
  const took = Date.now() - started;
  slowness = Math.max(slowness, Math.min(20, took / 2000));
  progress(`browser started in ${took} ms`);
  return browser;
}

// A line for the picture stage's watchdog (SORVANE_UI_PROGRESS names the
// file): the script is alive and getting on.
export function progress(line) {
  const file = process.env.SORVANE_UI_PROGRESS;
  if (file) appendFileSync(file, `${line}\n`);
}

// A snapshot of an onboarded installation with nothing going on.
export function snapshot(over = {}) {
  return {
    id: 'a1b2c3d4e5f60718',
    me: { name: 'Ada', emoji: '🦊', color: 1, status: '', gender: '', interests: [], visible: true },
    onboarded: true,
    radio: 'Looking for people nearby',
    nearby: [],
    mesh_count: 0,
    chats: [],
    requests: 0,
    typing: [],
    read_receipts: true,
    typing_indicator: true,
    notifications: true,
    theme: 'system',
    sticker_tint: false,
    carry: true,
    crossings: true,
    key: [],
    notice: '',
    ext: { media: { progress: {}, done: [], gone: [] }, games: { waiting: 0, error: null },
      boardnet: { posts: [] }, badges: { mine: null, officials: {}, lists: 0 },
      extras: { finds: {}, crossed: {}, met: 0, carrying: 0 } },
    ...over,
  };
}

// Runs in the page before its own scripts: the stand-in for the shell.
function fakeShell(first) {
  const host = {
    snap: first,
    delay: 0,
    calls: [],
    listeners: [],
    chat(id) {
      return { id, peer: null, reachable: true, hops: null, request: false, safety: [], messages: [],
        names: {}, typing: false, group: null };
    },
    emit() { for (const h of host.listeners) h({ event: 'changed', payload: null }); },
    count(cmd) { return host.calls.filter((c) => c.cmd === cmd).length; },
    // Further commands a test answers itself: name to a function of the arguments.
    answers: {},
  };
  function invoke(cmd, args) {
    host.calls.push({ cmd, args: JSON.parse(JSON.stringify(args === undefined ? {} : args)) });
    switch (cmd) {
      case 'snapshot': {
        const answer = JSON.parse(JSON.stringify(host.snap));
        return new Promise((r) => setTimeout(() => r(answer), host.delay));
      }
      case 'chat': return Promise.resolve(host.chat(args.id));
      case 'about': return Promise.resolve({ version: '0.1.0', os: 'linux' });
      case 'open_chat': case 'send': case 'edit': return Promise.resolve(null);
      default:
        if (Object.hasOwn(host.answers, cmd)) return Promise.resolve(host.answers[cmd](args));
        return Promise.reject(`Command ${cmd} not found`);
    }
  }
  window.__host = host;
  window.T = Object.freeze({
    invoke,
    listen(event, h) {
      if (event === 'changed') host.listeners.push(h);
      return Promise.resolve(() => Promise.resolve());
    },
  });
}

// A page at index.html, started and showing its first refresh.
export async function openPage(browser, base, snap = snapshot(), options = {}) {
  // `init`: a further script run after the stand-in and before the page's own.
  // `before`: a step on the page before it loads (routes, say).
  const { clock, init, before, ...contextOptions } = options;
  const context = await browser.newContext({ viewport: { width: 1120, height: 760 }, ...contextOptions });
  const page = await context.newPage();
  page.setDefaultTimeout(patience(10000));
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.errors = errors;
  // `clock`: true, or the time in milliseconds the page's clock starts at.
  if (clock) await page.clock.install(clock === true ? undefined : { time: clock });
  await page.addInitScript(fakeShell, snap);
  if (init) await page.addInitScript(init);
  if (before) await before(page);
  await page.goto(base + 'index.html');
  await page.waitForFunction(() => !document.getElementById('app').classList.contains('loading'));
  return page;
}

// The real back end behind the loopback transport (app/tests/ui_test_host.cpp):
// the page address, control lines, and the host's count of each command.
// `seed` names a file of ui/tests/seeds/ (without ".json") that fills the
// installation first; without one it is a new installation.
// Hosts a failed test never stopped: they must not keep the suite waiting, so
// they hold no reference on the event loop and are killed when the file ends.
const liveHosts = new Set();
process.on('exit', () => { for (const proc of liveHosts) proc.kill('SIGKILL'); });

export async function startHost(program, { seed } = {}) {
  const { spawn } = await import('node:child_process');
  const args = seed ? ['--seed', path.join(UI, 'tests', 'seeds', `${seed}.json`)] : [];
  const proc = spawn(program, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  liveHosts.add(proc);
  proc.on('exit', () => liveHosts.delete(proc));
  proc.unref();
  proc.stdin.unref();
  proc.stdout.unref();
  const lines = [];
  const waiting = [];
  let buf = '';
  proc.stdout.on('data', (d) => {
    buf += d;
    let nl;
    while ((nl = buf.indexOf('\n')) >= 0) {
      const line = buf.slice(0, nl).trim();
      buf = buf.slice(nl + 1);
      const w = waiting.shift();
      if (w) w(line);
      else lines.push(line);
    }
  });
  const next = (ms = 10000) => new Promise((resolve, reject) => {
    if (lines.length) return resolve(lines.shift());
    const timer = setTimeout(() => reject(new Error('the test host said nothing')), patience(ms));
    waiting.push((l) => { clearTimeout(timer); resolve(l); });
  });
  const base = await next();
  return {
    base,
    next,
    control(line) { proc.stdin.write(line + '\n'); },
    // A control line the page's next request must already see: the page
    // reaches the host on its own connection, so the line is waited for.
    async apply(line) {
      proc.stdin.write(line + '\nsync\n');
      const said = await next();
      if (said !== 'synced') throw new Error(`the test host said ${said} to ${line}`);
    },
    async counts() {
      proc.stdin.write('counts\n');
      return JSON.parse(await next());
    },
    // The back end's wall clock (Unix ms).
    async now() {
      proc.stdin.write('now\n');
      return Number(await next());
    },
    async stop() {
      proc.stdin.end();
      await new Promise((r) => { proc.on('exit', r); setTimeout(r, patience(5000)); });
      proc.kill();
    },
  };
}

// A page of a seeded host in a context of its own at the window's size, its
// clock at the back end's `now`: held there, or running on from it.
export async function openSeededPage(browser, host, now, { running = false } = {}) {
  const context = await browser.newContext({ viewport: { width: 1120, height: 760 }, timezoneId: 'UTC', locale: 'en-GB' });
  const page = await context.newPage();
  page.setDefaultTimeout(patience(15000));
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  if (running) await page.clock.install({ time: now });
  else await page.clock.setFixedTime(now);
  await page.goto(host.base + 'index.html');
  await page.waitForFunction(() => !document.getElementById('app').classList.contains('loading'));
  return page;
}

// A page of the test host's address, started and showing its first refresh;
// page.errors collects the page's uncaught errors.
export async function openHostPage(browser, host, options = {}) {
  const page = await browser.newPage({ viewport: { width: 1120, height: 760 }, ...options });
  page.setDefaultTimeout(patience(15000));
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.errors = errors;
  await page.goto(host.base + 'index.html');
  await page.waitForFunction(() => !document.getElementById('app').classList.contains('loading'));
  return page;
}

// A NearbyPeer as the back end writes it: `rssi` null means no reading, hops
// above 1 means reached through the mesh.
export function nearbyPeer(id, name, hops = 1, rssi = -60, over = {}) {
  const proximity = hops > 1 ? `${hops} hops away`
    : rssi === null ? 'Nearby'
      : rssi >= -55 ? 'Right here' : rssi >= -67 ? 'Very close' : rssi >= -78 ? 'Nearby' : 'A bit further';
  return {
    id, name, emoji: '🐼', color: 2, status: '', gender: '', interests: [], accepted: true, blocked: false,
    verified: false, timer: 0, pinned: false, archived: false, first_seen: 0, last_seen: 0,
    hops, rssi, proximity, ...over,
  };
}
