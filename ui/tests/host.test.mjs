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

// The host's count of snapshots once the page has no refresh running or due
// and the count has stopped moving: a loaded machine can still be answering
// the refreshes of the page's start.
async function settledSnapshots(page) {
  let last = -1;
  for (;;) {
    await page.waitForFunction(() => !refreshing && !refreshAgain);
    const n = (await host.counts()).snapshot || 0;
    if (n === last) return n;
    last = n;
    await sleep(150);
  }
}

test('ten "changed" during one slow refresh bring exactly one more snapshot; with no conversation no chat is fetched', async () => {
  const page = await openPage();
  const start = await settledSnapshots(page);
  const chats = (await host.counts()).chat || 0;
  host.control('delay 1500');
  host.control('changed');
  // The ten come while the host holds the first refresh's snapshot.
  while (((await host.counts()).snapshot || 0) === start) await sleep(20);
  for (let i = 0; i < 10; i++) host.control('changed');
  const end = await settledSnapshots(page);
  host.control('delay 0');
  assert.equal(end - start, 2);
  assert.equal(((await host.counts()).chat || 0) - chats, 0);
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
