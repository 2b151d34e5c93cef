// Sheets, pop menus, the reaction pop and the actions of the main window in
// Chromium against the scripted stand-in.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveUi, launch, snapshot, openPage } from './harness.mjs';
import { NOW, ME, PEOPLE, GROUP, peer, chatRows, chatsFor, groupChat, requestChat } from './chats-data.mjs';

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
const DEV = PEOPLE.dev.id;

async function page(views = {}, snap = {}) {
  const p = await openPage(browser, base, snapshot({ chats: chatRows(), ...snap }), { timezoneId: 'UTC', locale: 'en-GB' });
  await chatsFor(p, views);
  // Hover-only controls stay clickable for the tests.
  await p.addStyleTag({ content: '.row .row-more, .m .tools { display: flex !important; visibility: visible !important; opacity: 1 !important; }' });
  await p.evaluate(() => {
    const h = window.__host;
    for (const c of ['set_flag', 'block', 'clear_chat', 'leave_group', 'delete', 'set_timer', 'add_to_group',
      'remove_from_group', 'rename_group']) h.answers[c] = () => null;
    h.answers.create_group = () => 'g:new0000000000000';
    h.answers.person = () => null;
    h.answers.people = () => [];
  });
  return p;
}

async function done(p) {
  assert.deepEqual(p.errors, []);
  await p.context().close();
}

function calls(p, cmd) {
  return p.evaluate((c) => window.__host.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
}

const menuLabels = (p) => p.$$eval('.pop-menu button', (l) => l.map((b) => b.textContent));
const sheetShown = (p) => p.evaluate(() => !document.getElementById('sheet').hidden);
const sheetTexts = (p) => p.evaluate(() => ({
  title: document.querySelector('#sheet h3').textContent,
  text: document.querySelector('#sheet p').textContent,
  buttons: [...document.querySelectorAll('#sheet button')].map((b) => [b.textContent, b.dataset.act]),
}));

// A fixed button at (x, y) of the window to open menus and pops from.
async function probe(p, x, y, act, id) {
  await p.evaluate(([x, y, act, id]) => {
    const b = document.createElement('button');
    b.id = 'probe';
    b.dataset.act = act;
    b.dataset.id = id;
    b.textContent = '·';
    Object.assign(b.style, { position: 'fixed', left: x + 'px', top: y + 'px', width: '30px', height: '30px', zIndex: 50 });
    document.body.appendChild(b);
  }, [x, y, act, id]);
}

test('pop menu and reaction pop placement', async () => {
  const p = await page();
  const place = (sel) => p.evaluate((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    const b = document.getElementById('probe').getBoundingClientRect();
    return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, bTop: b.top, bBottom: b.bottom, bRight: b.right,
      bMid: b.left + b.width / 2, mid: r.left + r.width / 2, w: innerWidth };
  }, sel);
  // Near the bottom: the menu opens above its button.
  await probe(p, 500, 720, 'chat-menu', BEA);
  await p.click('#probe');
  let r = await place('.pop-menu');
  assert.equal(r.bottom, r.bTop - 6);
  await p.evaluate(() => document.getElementById('probe').remove());
  // In the middle: below, its right edge on the button's.
  await probe(p, 500, 100, 'chat-menu', BEA);
  await p.click('#probe');
  r = await place('.pop-menu');
  assert.deepEqual([r.top, r.right], [r.bBottom + 6, r.bRight]);
  await p.evaluate(() => document.getElementById('probe').remove());
  // Against the left edge: kept 8 px inside.
  await probe(p, 2, 100, 'chat-menu', BEA);
  await p.click('#probe');
  r = await place('.pop-menu');
  assert.equal(r.left, 8);
  await p.evaluate(() => document.getElementById('probe').remove());
  // The reaction pop: 52 px above, centred, 8 px from the edges and the top.
  for (const [x, y, want] of [[500, 300, 'centre'], [1105, 300, 'right'], [3, 20, 'left']]) {
    await probe(p, x, y, 'react-pop', 'L1');
    await p.click('#probe');
    r = await place('.react-pop');
    assert.equal(await p.$$eval('.react-pop button', (l) => l.map((b) => b.dataset.e).join(' ')), '❤️ 👍 😂 😮 😢 🙏');
    assert.equal(r.top, Math.max(8, r.bTop - 52), want);
    if (want === 'centre') assert.equal(r.mid, r.bMid);
    if (want === 'right') assert.equal(r.right, r.w - 8);
    if (want === 'left') assert.equal(r.left, 8);
    await p.evaluate(() => document.getElementById('probe').remove());
  }
  await done(p);
});

test('chat menu items for a 1:1 chat, the open group and a group row', async () => {
  const p = await page();
  await p.evaluate(() => {
    window.chatMenuExtras = (id, items) => items.push({ label: 'Send a <file>'.replace('<', '&lt;').replace('>', '&gt;'), act: 'x-file', data: { id } });
  });
  await p.evaluate((id) => openChat(id), BEA);
  await p.click('.convo-head [data-act="chat-menu"]');
  assert.deepEqual(await menuLabels(p), ['Start a game', 'Unpin', 'Archive', 'Clear chat', 'Send a <file>', 'Block']);
  assert.deepEqual(await p.$$eval('.pop-menu .red', (l) => l.map((b) => b.textContent)), ['Clear chat', 'Block']);
  await p.evaluate((id) => openChat(id), GROUP);
  await p.click('.convo-head [data-act="chat-menu"]');
  assert.deepEqual(await menuLabels(p),
    ['Members', 'Edit name and emoji', 'Start a game', 'Pin', 'Archive', 'Clear chat', 'Send a <file>', 'Leave group']);
  // The same group while another chat is open, and an inactive open group: no renaming.
  assert.deepEqual(await p.evaluate((g) => { ui.chat = 'x'; const l = chatMenuItems(g).map((i) => i.label); ui.chat = g; return l; }, GROUP),
    ['Members', 'Start a game', 'Pin', 'Archive', 'Clear chat', 'Send a &lt;file&gt;', 'Leave group']);
  assert.ok(!(await p.evaluate(() => { chatView.group.active = false; return chatMenuItems(ui.chat).map((i) => i.label); }))
    .includes('Edit name and emoji'));
  await done(p);
});

test('menu items close the menu first; More opens afresh; a row keeps its chat closed; outside clicks close', async () => {
  const p = await page();
  await p.evaluate(() => { window.__menuAtRun = []; EXT_ACTIONS['x-look'] = () => { window.__menuAtRun.push(!!document.querySelector('.pop-menu')); }; });
  await p.click('[data-act="tab"][data-tab="chats"]');
  const more = `.row[data-id="${BEA}"] .row-more`;
  await p.hover(`.row[data-id="${BEA}"]`);
  await p.click(more);
  assert.equal(await p.$$eval('.pop-menu', (l) => l.length), 1);
  assert.equal(await p.evaluate(() => ui.chat), null);
  assert.equal(await p.evaluate(() => window.__host.count('chat')), 0);
  const first = await p.evaluateHandle(() => document.querySelector('.pop-menu'));
  await p.click(more);
  assert.equal(await p.$$eval('.pop-menu', (l) => l.length), 1);
  assert.equal(await p.evaluate((m) => m.isConnected, first), false, 'a new menu, not a toggle');
  // A click elsewhere closes it and runs nothing.
  await p.click('.search-box, #search');
  assert.equal(await p.$$eval('.pop-menu', (l) => l.length), 0);
  // An item: the menu is gone when its action runs.
  await p.evaluate(() => popMenu(document.querySelector('#search'), [{ label: 'Look', act: 'x-look', data: {} }]));
  await p.click('.pop-menu button');
  assert.deepEqual(await p.evaluate(() => window.__menuAtRun), [false]);
  // Pin from the menu: set_flag and its toast.
  await p.click(more);
  await p.click('.pop-menu button:has-text("Unpin")');
  await p.waitForFunction(() => !document.getElementById('toast').hidden);
  assert.deepEqual(await calls(p, 'set_flag'), [{ id: BEA, flag: 'pinned', value: false }]);
  await done(p);
});

test('toasts of the flag, accept, wave, block and leave actions are exact', async () => {
  const p = await page();
  // Without the games script's hook, the built-in action falls back to its toast.
  await p.evaluate(() => { window.__host.answers.person = (a) => ({ id: a.id, blocked: a.id === 'blocked' }); window.gameInvite = undefined; });
  const cases = [
    ['flag', { id: BEA, flag: 'pinned', v: '1' }, 'Pinned'], ['flag', { id: BEA, flag: 'pinned', v: '0' }, 'Unpinned'],
    ['flag', { id: BEA, flag: 'archived', v: '1' }, 'Archived'], ['flag', { id: BEA, flag: 'archived', v: '0' }, 'Unarchived'],
    ['accept', { id: DEV }, 'Accepted'], ['wave', { id: BEA }, '👋 Waved'],
    ['block', { id: BEA }, 'Blocked'], ['block', { id: 'blocked' }, 'Unblocked'],
    ['game-invite', { id: BEA }, 'Games are coming next'],
  ];
  for (const [act, data, want] of cases) {
    await p.evaluate(([act, data]) => {
      document.getElementById('toast').textContent = '';
      const b = document.createElement('button');
      b.dataset.act = act;
      Object.assign(b.dataset, data);
      document.body.appendChild(b);
      b.click();
      b.remove();
    }, [act, data]);
    await p.waitForFunction(() => document.getElementById('toast').textContent !== '');
    assert.equal(await p.textContent('#toast'), want, act);
  }
  await p.evaluate(() => { ui.pending = 'g:x'; const b = document.createElement('button'); b.dataset.act = 'leave-now'; document.body.appendChild(b); b.click(); });
  await p.waitForFunction(() => document.getElementById('toast').textContent === 'You left the group');
  assert.deepEqual(await calls(p, 'leave_group'), [{ id: 'g:x' }]);
  await done(p);
});

test('the five confirmations, and each sheet closes before its command goes out', async () => {
  const p = await page();
  await p.evaluate((id) => openChat(id), BEA);
  const ask = async (act, id) => {
    await p.evaluate(([act, id]) => {
      const b = document.createElement('button');
      b.dataset.act = act;
      if (id) b.dataset.id = id;
      document.body.appendChild(b);
      b.click();
      b.remove();
    }, [act, id]);
    return sheetTexts(p);
  };
  assert.deepEqual(await ask('clear-chat', BEA), { title: 'Clear this chat?',
    text: "Every message in it is removed from this laptop. Nobody else's copy changes.",
    buttons: [['Cancel', 'close-sheet'], ['Clear chat', 'clear-now']] });
  // A command sent while the sheet was still open would show here as true.
  await p.evaluate(() => {
    const h = window.__host;
    window.__openAtSend = [];
    for (const c of ['clear_chat', 'leave_group', 'delete']) h.answers[c] = () => { window.__openAtSend.push(!document.getElementById('sheet').hidden); return null; };
  });
  await p.click('#sheet [data-act="clear-now"]');
  assert.equal(await sheetShown(p), false);
  assert.deepEqual(await calls(p, 'clear_chat'), [{ id: BEA }]);
  assert.deepEqual(await ask('leave-group', GROUP), { title: 'Leave this group?',
    text: 'You stop getting its messages. If you are the admin, the next member takes over.',
    buttons: [['Cancel', 'close-sheet'], ['Leave group', 'leave-now']] });
  await p.click('#sheet [data-act="leave-now"]');
  assert.deepEqual(await ask('delete', 'L417'), { title: 'Delete message?', // own (every third line is mine)
    text: 'Delete it for everyone in this chat, or only on this laptop.',
    buttons: [['Cancel', 'close-sheet'], ['Delete for everyone', 'delete-all'], ['Delete for me', 'delete-me']] });
  await p.click('#sheet [data-act="delete-all"]');
  assert.deepEqual(await ask('delete', 'L418'), { title: 'Delete message?', text: 'This removes it from this laptop only.',
    buttons: [['Cancel', 'close-sheet'], ['Delete for me', 'delete-me']] });
  await p.click('#sheet [data-act="delete-me"]');
  assert.deepEqual(await calls(p, 'delete'), [{ id: 'L417', everyone: true }, { id: 'L418', everyone: false }]);
  assert.deepEqual(await ask('wipe'), { title: 'Erase everything?',
    text: "Every chat, every person you have met and this laptop's identity are deleted. People will see you as someone new. This cannot be undone.",
    buttons: [['Cancel', 'close-sheet'], ['Erase everything', 'wipe-now']] });
  assert.deepEqual(await p.evaluate(() => window.__openAtSend), [false, false, false, false]);
  // A double click on a confirming button confirms once.
  await ask('clear-chat', BEA);
  await p.dblclick('#sheet [data-act="clear-now"]');
  assert.equal((await calls(p, 'clear_chat')).length, 2);
  await done(p);
});

test('the back end\'s notice shows once, as text, and is put away as it shows; an open sheet goes first', async () => {
  const notice = 'Your identity key was damaged, so Sorvane made a new one. People you have chatted with will see you as ' +
    'a new person. The old key is kept at /home/ada/<b>x</b>/identity.key.damaged-1700000000.';
  const p = await openPage(browser, base, snapshot({ notice }), {
    init: () => { window.__host.answers.set_pref = () => null; },
  });
  assert.deepEqual(await sheetTexts(p), { title: 'You have a new identity', text: notice, buttons: [['OK', 'close-sheet']] });
  assert.equal(await p.$('#sheet b'), null, 'the notice is text, not markup');
  assert.deepEqual(await calls(p, 'set_pref'), [{ key: 'identityNotice', value: '' }]);
  // Refreshes while it is open leave it as it is.
  await p.evaluate(() => refresh());
  await p.click('#sheet [data-act="close-sheet"]');
  assert.equal(await sheetShown(p), false);
  // Even when the back end still reports it (the put-away did not take), this page shows it once.
  await p.evaluate(() => refresh());
  await p.evaluate(() => refresh());
  assert.equal(await sheetShown(p), false);
  assert.equal((await calls(p, 'set_pref')).length, 1);

  // A new notice that arrives under another sheet waits for it to close.
  await p.evaluate(() => confirmSheet('Clear this chat?', 'x', 'clear-now', 'Clear chat'));
  await p.evaluate(() => { window.__host.snap.notice = 'Your identity key was missing, so Sorvane made a new one.'; });
  await p.evaluate(() => refresh());
  assert.equal((await sheetTexts(p)).title, 'Clear this chat?');
  await p.keyboard.press('Escape');
  await p.evaluate(() => refresh());
  assert.deepEqual(await sheetTexts(p), { title: 'You have a new identity',
    text: 'Your identity key was missing, so Sorvane made a new one.', buttons: [['OK', 'close-sheet']] });
  assert.equal((await calls(p, 'set_pref')).length, 2);
  await done(p);
});

test('a click in the card keeps the sheet, one on the dimmed area closes it; Escape closes only the sheet', async () => {
  const p = await page();
  await p.evaluate((id) => openChat(id), BEA);
  await p.evaluate(() => [...document.querySelectorAll('.m.mine [data-act="reply"]')].pop().click());
  await p.evaluate(() => confirmSheet('T', 'x', 'close-sheet', 'OK'));
  await p.click('#sheet .card h3');
  assert.equal(await sheetShown(p), true);
  await p.mouse.click(10, 10);
  assert.equal(await sheetShown(p), false);
  await p.evaluate(() => confirmSheet('T', 'x', 'close-sheet', 'OK'));
  await p.keyboard.press('Escape');
  assert.equal(await sheetShown(p), false);
  assert.ok(await p.evaluate(() => ui.reply), 'reply mode survives the Escape that closed the sheet');
  // Picker and reply: the first Escape closes the picker, the second ends reply.
  await p.click('[data-act="stickers"]');
  assert.ok(await p.$('#picker'));
  await p.keyboard.press('Escape');
  assert.deepEqual(await p.evaluate(() => [!!document.getElementById('picker'), !!ui.reply]), [false, true]);
  await p.keyboard.press('Escape');
  assert.equal(await p.evaluate(() => ui.reply), null);
  await done(p);
});

test('Enter: a blank composer sends nothing; edit mode then the Here tab posts to the room', async () => {
  const p = await page();
  await p.evaluate((id) => openChat(id), BEA);
  await p.fill('#compose', '   ');
  await p.press('#compose', 'Enter');
  assert.equal(await p.inputValue('#compose'), '   ');
  assert.equal((await calls(p, 'send')).length, 0);
  await p.evaluate(() => { const b = document.createElement('button'); b.dataset.act = 'edit'; b.dataset.id = 'L417'; document.body.appendChild(b); b.click(); });
  assert.ok(await p.evaluate(() => ui.editing));
  await p.click('[data-act="tab"][data-tab="here"]');
  await p.waitForFunction(() => ui.tab === 'here' && document.getElementById('compose'));
  await p.fill('#compose', 'Hello room');
  await p.press('#compose', 'Enter');
  assert.deepEqual(await calls(p, 'send'), [{ convo: '#here', kind: 'text', body: 'Hello room', replyTo: null }]);
  assert.equal((await calls(p, 'edit')).length, 0);
  // Chats after Here: no conversation open.
  await p.click('[data-act="tab"][data-tab="chats"]');
  await p.waitForFunction(() => ui.tab === 'chats');
  assert.deepEqual(await p.evaluate(() => [ui.chat, !!document.getElementById('compose')]), [null, false]);
  await done(p);
});

test('blocking from a request banner leaves no conversation selected', async () => {
  const p = await page();
  await p.evaluate(() => { window.__host.answers.person = (a) => ({ id: a.id, blocked: false }); });
  await p.evaluate((id) => openChat(id), DEV);
  await p.click('.banner [data-act="block"]');
  await p.waitForFunction(() => !document.getElementById('toast').hidden);
  assert.deepEqual(await calls(p, 'block'), [{ id: DEV, blocked: true }]);
  assert.deepEqual(await p.evaluate(() => [ui.chat, chatView]), [null, null]);
  await done(p);
});

test('feature actions run for new names only; unknown names do nothing', async () => {
  const p = await page();
  await p.evaluate(() => {
    window.__ran = [];
    window.gameInvite = undefined;
    EXT_ACTIONS['x-new'] = (el) => window.__ran.push('x-new ' + el.dataset.id);
    EXT_ACTIONS['game-invite'] = () => window.__ran.push('replaced');
    for (const act of ['x-new', 'game-invite', 'nobody-knows']) {
      const b = document.createElement('button');
      b.dataset.act = act;
      b.dataset.id = 'i1';
      document.body.appendChild(b);
      b.click();
    }
  });
  await p.waitForFunction(() => document.getElementById('toast').textContent === 'Games are coming next');
  assert.deepEqual(await p.evaluate(() => window.__ran), ['x-new i1']);
  await done(p);
});

test('person sheet: unknown id opens nothing; names are text; hooks and buttons', async () => {
  const p = await page({}, { nearby: [] });
  await p.evaluate((id) => openPerson(id), 'ffffffffffffffff');
  assert.equal(await sheetShown(p), false);
  const evil = { id: '0101010101010101', name: '<img src=x onerror="window.__pwned=1">', emoji: '🦊', color: 1, status: 'Out',
    interests: ['music', 'nope', 'coffee'], verified: true, blocked: true, last_seen: NOW - 3 * 60000 };
  await p.evaluate((pp) => {
    window.__host.answers.person = (a) => (a.id === pp.id ? pp : null);
    window.__views[pp.id] = { id: pp.id, peer: pp, reachable: false, hops: null, request: false, messages: [], names: {}, typing: false,
      group: null, safety: ['🐶', '🐱', '🐼', '🐸', '🐷', '🧲'] };
    window.personExtras = (person, v, near) => `<div class="x-extra">${person.id} ${v.safety.length} ${near}</div>`;
  }, evil);
  await p.evaluate((id) => openPerson(id), evil.id);
  const got = await p.evaluate(() => ({
    imgs: [...document.querySelectorAll('.safety-row img')].map((i) => [i.getAttribute('src'), i.alt, i.title]),
    note: document.querySelector('.safety-note').textContent,
    chips: [...document.querySelectorAll('.interest-chips .chip')].map((c) => [c.textContent, !!c.querySelector('img')]),
    extra: document.querySelector('.x-extra').textContent,
    buttons: [...document.querySelectorAll('.sheet-actions button')].map((b) => [b.textContent, b.dataset.act, b.title, b.dataset.v || '']),
    pwned: !!window.__pwned,
  }));
  assert.deepEqual(got.imgs, [['assets/safety/0.webp', '🐶', '🐶'], ['assets/safety/1.webp', '🐱', '🐱'], ['assets/safety/2.webp', '🐼', '🐼'],
    ['assets/safety/3.webp', '🐸', '🐸'], ['assets/safety/4.webp', '🐷', '🐷'], ['assets/safety/63.webp', '🧲', '🧲']]);
  assert.equal(got.note, `Compare these six Sors with the ones on ${evil.name}'s screen. If they match, nobody is in the middle.`);
  // Coffee has no art of its own and shows the reaction picture of a coffee.
  assert.deepEqual(got.chips, [['Music', true], ['Coffee', true]]);
  assert.equal(got.extra, `${evil.id} 6 null`);
  assert.deepEqual(got.buttons, [['Message', 'open', '', ''], ['Wave', 'wave', '', ''],
    ['Verified', 'verify', 'You checked the safety code', '0'], ['Unblock', 'block', '', '']]);
  assert.equal(got.pwned, false);
  // Verify asks afresh and draws the sheet again.
  await p.evaluate(() => { window.__host.answers.set_flag = () => null; });
  await p.click('[data-act="verify"]');
  await p.waitForFunction(() => window.__host.count('person') === 3);
  assert.deepEqual(await calls(p, 'set_flag'), [{ id: evil.id, flag: 'verified', value: false }]);
  await done(p);
});

test('timer sheet: Off lit without a timer; 1 hour sends 3600 and closes', async () => {
  const p = await page();
  await p.evaluate((id) => openChat(id), PEOPLE.cyd.id);
  await p.click('.convo-head [data-act="timer"]');
  const t = await p.evaluate(() => ({
    title: document.querySelector('#sheet h3').textContent, text: document.querySelector('#sheet p').textContent,
    opts: [...document.querySelectorAll('[data-act="set-timer"]')].map((b) => [b.textContent, b.dataset.s, b.classList.contains('on')]),
  }));
  assert.deepEqual(t, { title: 'Disappearing messages', text: 'New messages in this chat delete themselves on both sides after this long.',
    opts: [['Off', '0', true], ['5 minutes', '300', false], ['1 hour', '3600', false], ['1 day', '86400', false], ['1 week', '604800', false]] });
  await p.click('[data-act="set-timer"][data-s="3600"]');
  assert.equal(await sheetShown(p), false);
  assert.deepEqual(await calls(p, 'set_timer'), [{ id: PEOPLE.cyd.id, secs: 3600 }]);
  await done(p);
});

function people(n) {
  return Array.from({ length: n }, (_, i) => peer({ id: (0x1000 + i).toString(16).padStart(16, '0'), name: `P${i}`, emoji: '🐼', color: 2 }));
}

test('group sheets: new, the 31 cap, add without members, nobody to list, create opens the chat', async () => {
  const p = await page();
  await p.evaluate(() => { window.__host.answers.people = () => []; });
  await p.evaluate(() => { const b = document.createElement('button'); b.dataset.act = 'new-group'; document.body.appendChild(b); b.click(); });
  await p.waitForSelector('#g-save');
  assert.equal(await p.textContent('#sheet .nobody'), 'People you meet on the radar show up here.');
  const list = [...people(33), peer({ id: 'bbbbbbbbbbbbbbbb', name: 'Blocked', blocked: true })];
  await p.evaluate((l) => { window.__host.answers.people = () => l; }, list);
  await p.evaluate(() => { const b = document.createElement('button'); b.dataset.act = 'new-group'; document.body.appendChild(b); b.click(); });
  await p.waitForFunction(() => document.querySelectorAll('.pick').length === 33);
  const head = () => p.evaluate(() => ({ title: document.querySelector('#sheet h3').textContent,
    text: document.querySelector('#sheet p').textContent, who: [...document.querySelectorAll('.label-text')].pop().textContent,
    ph: document.getElementById('g-name').placeholder, max: document.getElementById('g-name').maxLength,
    disabled: document.getElementById('g-save').disabled, save: document.getElementById('g-save').textContent,
    lit: document.querySelector('[data-act="g-emoji"].on').dataset.e }));
  assert.deepEqual(await head(), { title: 'New group', text: 'Everyone in a group gets each message sealed just for them. Up to 32 people.',
    who: 'Who (0 picked, up to 31)', ph: 'Lunch crew', max: 40, disabled: true, save: 'Create group', lit: '👥' });
  await p.fill('#g-name', 'Lunch');
  await p.click('.pick >> nth=0');
  await p.click('.pick >> nth=1');
  await p.click('[data-act="g-emoji"][data-e="🦊"]');
  const h2 = await head();
  assert.deepEqual([h2.who, h2.disabled, h2.lit], ['Who (2 picked, up to 31)', false, '🦊']);
  assert.equal(await p.inputValue('#g-name'), 'Lunch', 'the name survives a redraw');
  for (let i = 2; i < 32; i++) await p.click(`.pick >> nth=${i}`);
  assert.equal((await head()).who, 'Who (31 picked, up to 31)');
  assert.equal(await p.$$eval('.pick.on', (l) => l.length), 31);
  assert.equal(await p.evaluate(() => ui.gform.members.includes(document.querySelectorAll('.pick')[31].dataset.id)), false);
  await p.click('#g-save');
  await p.waitForFunction(() => ui.chat === 'g:new0000000000000');
  const made = (await calls(p, 'create_group'))[0];
  assert.deepEqual([made.name, made.emoji, made.members.length, made.members[0]], ['Lunch', '🦊', 31, list[0].id]);
  // Mode add: members of the open group are not listed.
  await p.evaluate((l) => { window.__host.answers.people = () => [...l.slice(0, 2), peer0('b0b0b0b0b0b0b0b0', 'Bea')];
    function peer0(id, name) { return { id, name, emoji: '🐼', color: 2, blocked: false }; } }, list);
  await p.evaluate((g) => openChat(g), GROUP);
  await p.evaluate((g) => { const b = document.createElement('button'); b.dataset.act = 'add-people'; b.dataset.id = g; document.body.appendChild(b); b.click(); }, GROUP);
  await p.waitForSelector('#g-save[data-mode="add"]');
  assert.deepEqual(await p.$$eval('.pick-name', (l) => l.map((x) => x.textContent)), ['P0', 'P1']);
  assert.equal(await p.$('#g-name'), null);
  assert.equal(await p.evaluate(() => document.getElementById('g-save').disabled), true);
  await p.click('.pick >> nth=1');
  await p.click('#g-save');
  assert.deepEqual(await calls(p, 'add_to_group'), [{ id: GROUP, people: [list[1].id] }]);
  await done(p);
});

test('tooltips are the page\'s own: shown on a still pointer, gone with the click that opens a sheet and with the control a refresh replaces', async () => {
  const p = await page();
  await p.evaluate((id) => openChat(id), BEA);
  const sel = '.convo-head [data-act="timer"]';
  await p.hover(sel);
  await p.waitForSelector('.tip');
  const shown = await p.evaluate((s) => {
    const b = document.querySelector(s);
    const t = document.querySelector('.tip').getBoundingClientRect();
    const r = b.getBoundingClientRect();
    return { text: document.querySelector('.tip').textContent, native: b.hasAttribute('title'), name: b.getAttribute('aria-label'),
      near: t.top >= r.bottom && t.top - r.bottom < 12 };
  }, sel);
  assert.deepEqual(shown, { text: 'Disappearing messages', native: false, name: 'Disappearing messages', near: true });
  // The click opens the timer sheet; nothing of the tip stays over it.
  await p.click(sel);
  await p.waitForSelector('#sheet:not([hidden])');
  await p.waitForTimeout(700);
  assert.deepEqual(await p.evaluate((s) => [document.querySelectorAll('.tip').length, document.querySelector(s).title,
    document.querySelector(s).hasAttribute('aria-label')], sel), [0, 'Disappearing messages', false]);
  await p.keyboard.press('Escape');
  // A refresh that draws the header anew takes the tip with the old button.
  await p.mouse.move(5, 5);
  await p.hover(sel);
  await p.waitForSelector('.tip');
  await p.evaluate((id) => { window.__views[id].typing = true; window.__host.emit(); }, BEA);
  await p.waitForFunction(() => document.querySelector('.convo-head .sub').textContent === 'typing…');
  assert.equal(await p.evaluate(() => document.querySelectorAll('.tip').length), 0);
  await done(p);
});

test('group sheets: people of one name show the start of their ID, a group emoji missing from the grid shows chosen, the first row\'s focus ring is whole', async () => {
  const g = groupChat();
  g.peer = { ...g.peer, emoji: '🛶' };
  const p = await page({ [GROUP]: g });
  const list = [peer({ id: 'aaaa1111aaaa1111', name: 'Sam' }), peer({ id: 'bbbb2222bbbb2222', name: 'Sam' }), peer({ id: 'cccc3333cccc3333', name: 'Kim' })];
  await p.evaluate((l) => { window.__host.answers.people = () => l; }, list);
  await p.evaluate(async () => { await loadPeople(); startGroupForm('new'); groupSheet('new'); });
  assert.deepEqual(await p.$$eval('.pick', (l) => l.map((b) => [b.querySelector('.pick-name').firstChild.textContent,
    (b.querySelector('.pick-id') || {}).textContent || ''])), [['Sam', 'aaaa 1111'], ['Sam', 'bbbb 2222'], ['Kim', '']]);
  await p.evaluate(() => closeSheet());
  // Renaming a group whose emoji came from elsewhere: it is offered, and lit.
  await p.evaluate((id) => openChat(id), GROUP);
  await p.evaluate((id) => { startGroupForm('rename', id); groupSheet('rename', id); }, GROUP);
  assert.deepEqual(await p.$$eval('[data-act="g-emoji"].on', (l) => l.map((b) => b.dataset.e)), ['🛶']);
  await p.click('[data-act="g-emoji"][data-e="🦊"]');
  assert.deepEqual(await p.$$eval('[data-act="g-emoji"].on', (l) => l.map((b) => b.dataset.e)), ['🦊']);
  await p.evaluate(() => closeSheet());
  // Adding people: the first row takes the focus, and its ring is not cut by the scrolling list.
  await p.evaluate((id) => { const b = document.createElement('button'); b.dataset.act = 'add-people'; b.dataset.id = id; document.body.appendChild(b); b.click(); }, GROUP);
  await p.waitForSelector('#g-save[data-mode="add"]');
  await p.keyboard.press('Tab');
  await p.keyboard.press('Shift+Tab');
  const ring = await p.evaluate(() => {
    const el = document.activeElement;
    const cs = getComputedStyle(el);
    const out = parseFloat(cs.outlineWidth) + parseFloat(cs.outlineOffset);
    const r = el.getBoundingClientRect();
    const box = el.closest('.pick-list').getBoundingClientRect();
    return { pick: el.classList.contains('pick'), inside: r.top - out >= box.top && r.left - out >= box.left && r.right + out <= box.right };
  });
  assert.deepEqual(ring, { pick: true, inside: true });
  await done(p);
});

test('member sheet: plural always, Admin, Remove only for a managing admin; a row shows its own group', async () => {
  const one = groupChat({ group: { admin: ME, active: true, members: [peer({ id: ME, name: 'You', emoji: '🦊', color: 1 })], reachable: 0 } });
  const p = await page({ [GROUP]: one });
  await p.evaluate((g) => openChat(g), GROUP);
  await p.click('.convo-head [data-act="members"] >> nth=0');
  assert.equal(await p.textContent('.members-sheet .person-top .sub'), '1 members');
  const theirs = groupChat({ group: { ...groupChat().group, admin: PEOPLE.bea.id } });
  await p.evaluate((v) => { window.__views[v.id] = v; }, theirs);
  await p.evaluate((g) => openChat(g), GROUP);
  await p.click('.convo-head [data-act="members"] >> nth=0');
  const s = () => p.evaluate(() => ({
    sub: document.querySelector('.members-sheet .person-top .sub').textContent,
    lines: [...document.querySelectorAll('.member')].map((m) => [m.querySelector('b').textContent, !!m.querySelector('.chip'), !!m.querySelector('[data-act="remove-member"]')]),
    acts: [...document.querySelectorAll('.members-sheet .sheet-actions button')].map((b) => b.dataset.act),
  }));
  assert.deepEqual(await s(), { sub: '4 members · 2 nearby',
    lines: [['You', false, false], ['Bea', true, false], ['Cyd', false, false], ['Dev <b>', false, false]], acts: ['leave-group'] });
  // Own group, opened from a chat-list row while another chat is open.
  await p.evaluate((v) => { window.__views[v.id] = v; }, groupChat());
  await p.evaluate((id) => openChat(id), BEA);
  await p.hover(`.row[data-id="${GROUP}"]`);
  await p.click(`.row[data-id="${GROUP}"] .row-more`);
  await p.click('.pop-menu button:has-text("Members")');
  await p.waitForSelector('.members-sheet');
  assert.equal(await p.evaluate(() => ui.chat), BEA, 'the group stays closed');
  assert.deepEqual(await s(), { sub: '4 members · 2 nearby',
    lines: [['You', true, false], ['Bea', false, true], ['Cyd', false, true], ['Dev <b>', false, true]],
    acts: ['add-people', 'rename-group', 'leave-group'] });
  await p.click(`[data-act="remove-member"][data-m="${PEOPLE.cyd.id}"]`);
  assert.equal(await sheetShown(p), false);
  assert.deepEqual(await calls(p, 'remove_from_group'), [{ id: GROUP, member: PEOPLE.cyd.id }]);
  // Rename starts from the group's record.
  await p.evaluate((g) => openChat(g), GROUP);
  await p.evaluate((g) => { const b = document.createElement('button'); b.dataset.act = 'rename-group'; b.dataset.id = g; document.body.appendChild(b); b.click(); }, GROUP);
  assert.deepEqual(await p.evaluate(() => [document.querySelector('#sheet h3').textContent, document.getElementById('g-name').value,
    document.querySelector('[data-act="g-emoji"].on').dataset.e, !!document.querySelector('.pick'), document.getElementById('g-save').disabled]),
  ['Edit group', 'Picnic <crew>', '🍕', false, false]);
  await p.click('#g-save');
  assert.deepEqual(await calls(p, 'rename_group'), [{ id: GROUP, name: 'Picnic <crew>', emoji: '🍕' }]);
  // Not a group: nothing opens.
  await p.evaluate((id) => openChat(id), BEA);
  await p.evaluate(() => membersSheet());
  assert.equal(await sheetShown(p), false);
  await done(p);
});
