// The shell's page interface in Chromium, over the loopback test transport.
// SHELL_TRANSPORT_HOST names the host program (it prints the page address).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { chromium } from 'playwright-core';

const HOST = process.env.SHELL_TRANSPORT_HOST;
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const PICKED = '/tmp/sorvane-picked file.txt';
let proc;
let base;
let browser;

function firstLine(stream, ms) {
  return new Promise((resolve, reject) => {
    let buf = '';
    const timer = setTimeout(() => reject(new Error('the transport host printed no address')), ms);
    stream.on('data', (d) => {
      buf += d;
      const nl = buf.indexOf('\n');
      if (nl >= 0) {
        clearTimeout(timer);
        resolve(buf.slice(0, nl).trim());
      }
    });
  });
}

before(async () => {
  assert.ok(HOST, 'SHELL_TRANSPORT_HOST is not set');
  proc = spawn(HOST, [], { stdio: ['pipe', 'pipe', 'inherit'], env: { ...process.env, SORVANE_TEST_DIALOG_PATH: PICKED } });
  base = await firstLine(proc.stdout, 10000);
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    timeout: 30000,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run',
      '--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1'],
  });
});

after(async () => {
  if (browser) await browser.close();
  if (proc) {
    proc.stdin.end();
    await Promise.race([once(proc, 'exit'), new Promise((r) => setTimeout(r, 3000))]);
    proc.kill();
  }
});

async function openPage() {
  const page = await browser.newPage();
  page.setDefaultTimeout(15000);
  await page.goto(base + 'index.html');
  await page.waitForFunction(() => window.resultsReady === true);
  return page;
}

test('commands answer and reject with the exact texts', async () => {
  const page = await openPage();
  const r = await page.evaluate(() => window.results);
  assert.equal(r.error, undefined);
  assert.equal(r.hasT, true);
  assert.deepEqual(r.echo, { text: 'héllo 👋', n: 5, list: [1, null] });
  assert.deepEqual(r.reject, { text: 'refused: bad input', isString: true });
  assert.deepEqual(r.notFound, { text: 'Command no_such_command not found', isString: true });
  const bytes = await page.evaluate(() => T.invoke('echo', new Uint8Array([0, 7, 255])));
  assert.deepEqual(bytes, { raw: [0, 7, 255] });
  await page.close();
});

test('"changed" reaches a subscriber, and not after it unsubscribes', async () => {
  const page = await openPage();
  assert.deepEqual((await page.evaluate(() => window.results)).changed, { event: 'changed', payload: { n: 7 } });
  const counts = await page.evaluate(async () => {
    let seen = 0;
    const off = await T.listen('changed', () => { seen += 1; });
    await T.invoke('emit_changed', { n: 1 });
    await new Promise((r) => setTimeout(r, 200));
    const before = seen;
    await off();
    await T.invoke('emit_changed', { n: 2 });
    await new Promise((r) => setTimeout(r, 200));
    return { before, after: seen };
  });
  assert.deepEqual(counts, { before: 1, after: 1 });
  await page.close();
});

test('inline scripts without a listed hash, script attributes and remote images are blocked', async () => {
  const page = await openPage();
  const r = await page.evaluate(() => window.results);
  assert.equal(r.inlineRan, true, "the page's own listed inline script must run");
  assert.equal(r.addedRan, false);
  assert.equal(r.attrRan, false);
  assert.equal(r.remoteImageLoaded, false);
  assert.ok(r.violations.some((v) => v.directive.startsWith('img-src') && v.blocked.includes('remote.example')),
    JSON.stringify(r.violations));
  assert.ok(r.violations.some((v) => v.directive.startsWith('script-src')), JSON.stringify(r.violations));
  await page.close();
});

test('module commands outside the grant are refused with the ACL text', async () => {
  const page = await openPage();
  const r = await page.evaluate(() => window.results);
  assert.equal(r.aclOpener.text, 'Command plugin:opener|open_url not allowed by ACL');
  assert.equal(r.aclWindow.text, 'Command plugin:window|set_title not allowed by ACL');
  assert.equal(r.aclMessage.text, 'Command plugin:dialog|message not allowed by ACL');
  assert.equal(r.title, 'Sorvane');
  const more = await page.evaluate(async () => {
    const out = {};
    for (const key of ['plugin:opener|reveal_item_in_dir', 'plugin:window|close', 'plugin:fs|read_file']) {
      try { await T.invoke(key, {}); out[key] = 'allowed'; } catch (e) { out[key] = e; }
    }
    out.picked = await T.dialog.open({ title: 'Send a file' });
    return out;
  });
  assert.deepEqual(more, {
    'plugin:opener|reveal_item_in_dir': 'Command plugin:opener|reveal_item_in_dir not allowed by ACL',
    'plugin:window|close': 'Command plugin:window|close not allowed by ACL',
    'plugin:fs|read_file': 'Command plugin:fs|read_file not allowed by ACL',
    picked: PICKED,
  });
  await page.close();
});

test('the media scheme answers 503 with an empty body while no state exists', async () => {
  const page = await openPage();
  assert.deepEqual((await page.evaluate(() => window.results)).media, { status: 503, body: '' });
  await page.close();
});

test('requests without the token are refused', async () => {
  const url = new URL(base);
  const res = await fetch(`${url.origin}/index.html`);
  assert.equal(res.status, 403);
  const wrong = await fetch(`${url.origin}/${'0'.repeat(48)}/index.html`);
  assert.equal(wrong.status, 403);
  const ok = await fetch(base + 'index.html');
  assert.equal(ok.status, 200);
});

test("the page's focus and blur reach the shell's focus mirror", async () => {
  const page = await openPage();
  const seen = await page.evaluate(async () => {
    const ask = () => T.invoke('plugin:window|is_focused', {});
    const settle = () => new Promise((r) => setTimeout(r, 100));
    const out = [];
    window.dispatchEvent(new Event('blur'));
    await settle();
    out.push(await ask());
    window.dispatchEvent(new Event('focus'));
    await settle();
    out.push(await ask());
    window.dispatchEvent(new Event('blur'));
    await settle();
    out.push(await ask());
    return out;
  });
  assert.deepEqual(seen, [false, true, false]);
  await page.close();
});
