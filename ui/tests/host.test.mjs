// The page against the program's own back end over the loopback transport,
// with the test host counting the commands it is asked.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, startHost, openHostPage } from './harness.mjs';

const PROGRAM = process.env.UI_TEST_HOST;
let host;
let browser;

before(async () => {
  assert.ok(PROGRAM, 'UI_TEST_HOST is not set');
  host = await startHost(PROGRAM);
  browser = await launch();
});

after(async () => {
  if (browser) await browser.close();
  if (host) await host.stop();
});

const openPage = () => openHostPage(browser, host);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

test('a new installation starts on the welcome screen without the rail', async () => {
  const page = await openPage();
  const r = await page.evaluate(() => ({
    bare: document.getElementById('app').classList.contains('bare'),
    welcome: !!document.querySelector('#main .welcome'),
    rail: document.getElementById('rail').childElementCount,
  }));
  assert.deepEqual(r, { bare: true, welcome: true, rail: 0 });
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('ten "changed" during one slow refresh bring exactly one more snapshot; with no conversation no chat is fetched', async () => {
  const page = await openPage();
  await sleep(300);
  const start = await host.counts();
  host.control('delay 500');
  host.control('changed');
  await sleep(200);
  for (let i = 0; i < 10; i++) host.control('changed');
  await sleep(2000);
  host.control('delay 0');
  const end = await host.counts();
  assert.equal((end.snapshot || 0) - (start.snapshot || 0), 2);
  assert.equal((end.chat || 0) - (start.chat || 0), 0);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('erasing everything starts the back end again and the reloaded page shows the welcome screen', async () => {
  const page = await openPage();
  await page.evaluate(() => T.invoke('set_profile', { me: { name: 'Ada', emoji: '🦊', color: 1, status: '', gender: '', interests: [], visible: true } }));
  await page.evaluate(() => refresh());
  assert.equal(await page.evaluate(() => document.getElementById('app').classList.contains('bare')), false);
  // Never answered: the application starts again instead.
  await page.evaluate(() => { T.invoke('wipe', {}); });
  assert.match(await host.next(15000), /^restarted \d+$/);
  await page.reload();
  await page.waitForFunction(() => !document.getElementById('app').classList.contains('loading'));
  const r = await page.evaluate(() => ({
    bare: document.getElementById('app').classList.contains('bare'),
    welcome: !!document.querySelector('#main .welcome'),
    onboarded: S.onboarded,
  }));
  assert.deepEqual(r, { bare: true, welcome: true, onboarded: false });
  await page.close();
});
