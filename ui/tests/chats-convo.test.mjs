// The conversation pane and its composer in Chromium against the scripted
// stand-in, with the page's clock held at NOW (read in UTC).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveUi, launch, snapshot, openPage } from './harness.mjs';
import { NOW, ME, MIN, DAY, PEOPLE, GROUP, msg, view, peer, chatRows, chatsFor, groupChat, longChat } from './chats-data.mjs';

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

// The part of a refresh that the pane draws from; the stand-in's snapshot
// waits on a timer, which the held clock would never fire.
function addReload(page) {
  return page.evaluate(() => {
    window.reload = async () => {
      if (ui.chat) chatView = await call('chat', { id: ui.chat });
      render();
    };
  });
}

async function convoPage(views = {}, open = BEA) {
  const page = await openPage(browser, base, snapshot({ chats: chatRows() }), { clock: NOW - 60000, timezoneId: 'UTC', locale: 'en-GB' });
  await page.clock.pauseAt(NOW);
  await chatsFor(page, views);
  await addReload(page);
  if (open) await page.evaluate((id) => openChat(id), open);
  return page;
}

async function done(page) {
  assert.deepEqual(page.errors, []);
  await page.context().close();
}

// Replaces what the stand-in answers for a conversation and refreshes.
function answer(page, v) {
  return page.evaluate(async (x) => {
    window.__views[x.id] = x;
    await reload();
  }, v);
}

function calls(page, cmd) {
  return page.evaluate((c) => window.__host.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
}

// The message list as short lines: day labels, system lines, and per message
// its id, run and sender marks, and the tools offered.
function listLines(page) {
  return page.evaluate(() => Array.from(document.querySelectorAll('#msgs > *')).map((el) => {
    if (el.classList.contains('day-row')) return 'day ' + el.textContent;
    if (el.classList.contains('sys')) return 'sys ' + el.textContent;
    const marks = ['mine', 'cont', 'has-from'].filter((c) => el.classList.contains(c));
    const from = el.querySelector('.from');
    const tools = Array.from(el.querySelectorAll('.tools button')).map((b) => b.dataset.act);
    return [el.id, marks.join('+') || '-', from ? from.textContent : '', tools.join(',')].join(' ');
  }));
}

test('runs: 4:59 apart join, 5:00 apart not; a day label or a system line ends a run; names head runs in groups only', async () => {
  const c = PEOPLE.cyd.id;
  const t = NOW - 13 * MIN;
  const g = groupChat({ messages: [
    msg('a', c, t), msg('b', c, t + 299999), msg('c', c, t + 299999 + 300000),
    msg('s', ME, t + 700000, { kind: 'sys', body: 'You renamed the group', status: 11 }),
    msg('d', c, t + 710000), msg('e', ME, t + 720000), msg('f', ME, t + 730000),
  ].map((m) => ({ ...m, convo: GROUP })) });
  const page = await convoPage({ [GROUP]: g }, GROUP);
  assert.deepEqual(await listLines(page), [
    'day Today', 'm-a has-from 🐙 Cyd react-pop,reply,delete', 'm-b cont  react-pop,reply,delete',
    'm-c has-from 🐙 Cyd react-pop,reply,delete', 'sys You renamed the group', 'm-d has-from 🐙 Cyd react-pop,reply,delete',
    'm-e mine  react-pop,reply,edit,delete', 'm-f mine+cont  react-pop,reply,edit,delete',
  ]);
  // Midnight between two messages a minute apart, in a one-to-one chat.
  const midnight = Date.UTC(2026, 2, 14);
  await answer(page, view(BEA, [msg('x', BEA, midnight - 30000), msg('y', BEA, midnight + 30000)], { peer: peer(PEOPLE.bea) }));
  await page.evaluate((id) => openChat(id), BEA);
  assert.deepEqual(await listLines(page), [
    'day Yesterday', 'm-x -  react-pop,reply,delete', 'day Today', 'm-y -  react-pop,reply,delete',
  ]);
  await done(page);
});

test('"Edit" is offered for 15 minutes on own text only; deleted messages have no tools', async () => {
  const list = [
    msg('t', ME, NOW - 15 * MIN + 1000),
    msg('old', ME, NOW - 15 * MIN),
    msg('theirs', BEA, NOW - MIN),
    msg('w', ME, NOW - MIN, { kind: 'wave', body: '👋' }),
    msg('st', ME, NOW - MIN, { kind: 'sticker', body: 'sor:hi\t👋' }),
    msg('p', ME, NOW - MIN, { kind: 'poll', body: '{"q":"?","o":["a"]}' }),
    msg('del', ME, NOW - MIN, { kind: 'deleted', body: '' }),
    msg('del2', BEA, NOW - MIN, { kind: 'deleted', body: '' }),
  ];
  const page = await convoPage({ [BEA]: view(BEA, list, { peer: peer(PEOPLE.bea) }) });
  const tools = () => page.evaluate(() => Object.fromEntries(Array.from(document.querySelectorAll('#msgs .m')).map((el) =>
    [el.id.slice(2), Array.from(el.querySelectorAll('.tools button')).map((b) => b.dataset.act).join(',')])));
  const all = 'react-pop,reply,edit,delete';
  const noEdit = 'react-pop,reply,delete';
  assert.deepEqual(await tools(), { t: all, old: noEdit, theirs: noEdit, w: noEdit, st: noEdit, p: noEdit, del: '', del2: '' });
  assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('.bubble.deleted')).map((b) => b.textContent)),
    ['You deleted this message', 'This message was deleted']);
  // One second on, the next drawing no longer offers it.
  await page.clock.runFor(1000);
  await page.evaluate(() => reload());
  assert.equal((await tools()).t, noEdit);
  await done(page);
});

test('reactions count per emoji in first-seen order and leave votes out; a poll counts votes and marks the own one', async () => {
  const page = await convoPage();
  const r = await page.evaluate(() => {
    const react = (id) => Array.from(document.querySelectorAll(`#m-${id} .reactions > span`)).map((s) =>
      (s.querySelector('img') ? s.querySelector('img').alt : s.textContent) + (s.querySelector('b') ? ' ' + s.querySelector('b').textContent : ''));
    return {
      two: react('L404'),
      one: react('L403'),
      poll: react('L406'),
      options: Array.from(document.querySelectorAll('#m-L406 .opt')).map((o) =>
        [o.querySelector('span').textContent, o.querySelector('b').textContent, o.classList.contains('voted'), o.dataset.opt]),
      q: document.querySelector('#m-L406 .poll-q').textContent,
    };
  });
  assert.deepEqual(r, {
    two: ['❤️ 2'], one: ['👍'], poll: [], q: 'Lunch where?',
    options: [['Noodles', '2', false, '0'], ['Tacos', '1', true, '1'], ['Salad', '0', false, '2']],
  });
  await page.click('#m-L406 .opt[data-opt="2"]');
  assert.deepEqual(await calls(page, 'react'), [{ id: 'L406', emoji: 'v:2' }]);
  await done(page);
});

test('bodies by kind: stickers with and without a known key, media placeholders, quotes, edited, marked-up text', async () => {
  const page = await convoPage();
  const r = await page.evaluate(() => {
    // The frame's own placeholders, as without the media script.
    window.mediaBody = undefined;
    renderConvo(null);
    const q = (s) => document.querySelector(s);
    return {
      tinted: q('#m-L407 .sticker img').getAttribute('src') + ' ' + q('#m-L407 .sticker img').alt,
      unknown: q('#m-L408 .sticker-text').textContent,
      voice: q('#m-L412 .media-card').innerText.replace(/\n+/g, ' | '),
      image: q('#m-L413 .media-card').innerText.replace(/\n+/g, ' | '),
      imageIcon: q('#m-L413 .thumb-icon .i').dataset.icon,
      file: q('#m-L414 .media-card').innerText.replace(/\n+/g, ' | '),
      wave: q('#m-L415 .wave-big').textContent,
      quote: q('#m-L405 .quote').dataset.act + ' ' + q('#m-L405 .quote').dataset.id + ' ' + q('#m-L405 .quote').textContent,
      edited: q('#m-L409 .meta').textContent,
    };
  });
  assert.deepEqual(r, {
    tinted: 'assets/sticker/hi.webp 👋',
    unknown: '💃',
    voice: 'Voice message | Open it in Sorvane on your phone',
    image: 'Photo | Open it in Sorvane on your phone',
    imageIcon: 'assets/icons/Image.webp',
    file: 'plan.pdf | Open it in Sorvane on your phone',
    wave: '👋',
    quote: 'jump L404 🐼 Bea Line 404 from Bea',
    edited: 'Edited · 13:11',
  });
  await answer(page, view(BEA, [msg('x', BEA, NOW - MIN, { body: '<img src=x onerror=alert(1)> & "q"', reply_to: 'gone', quote: '<i>q</i>', quote_author: 'constructor' })],
    { peer: peer(PEOPLE.bea), names: { [ME]: 'You' } }));
  const x = await page.evaluate(() => ({
    text: document.querySelector('#m-x .text').textContent,
    quote: document.querySelector('#m-x .quote').textContent,
    imgs: document.querySelectorAll('#m-x img').length,
  }));
  assert.deepEqual(x, { text: '<img src=x onerror=alert(1)> & "q"', quote: 'Someone <i>q</i>', imgs: 0 });
  await done(page);
});

test('reply lines: voice length as m:ss, stickers, polls, files; the reply bar shows it and Escape ends the mode', async () => {
  const page = await convoPage();
  const lines = await page.evaluate(() => [
    quoteOf({ kind: 'voice', body: JSON.stringify({ dur: 65000 }) }),
    quoteOf({ kind: 'voice', body: '{}' }),
    quoteOf({ kind: 'voice', body: 'nope' }),
    quoteOf({ kind: 'sticker', body: 'sor:hi\t👋' }),
    quoteOf({ kind: 'poll', body: '{"q":"Lunch?","o":[]}' }),
    quoteOf({ kind: 'poll', body: 'nope' }),
    quoteOf({ kind: 'file', body: '{}' }),
    quoteOf({ kind: 'image', body: '' }),
    quoteOf({ kind: 'text', body: 'hello' }),
  ]);
  assert.deepEqual(lines, ['Voice message (1:05)', 'Voice message (0:00)', 'Voice message (0:00)', 'Sticker 👋', 'Poll: Lunch?',
    'Poll', 'File', 'Photo', 'hello']);
  await page.hover('#m-L412 .m-in');
  await page.click('#m-L412 [data-act="reply"]');
  assert.equal(await page.evaluate(() => document.querySelector('.mode-bar').textContent), 'Replying to 🐼 Bea: Voice message (1:05)');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'compose');
  await page.keyboard.type('ok');
  await page.keyboard.press('Escape');
  assert.deepEqual(await page.evaluate(() => [!!document.querySelector('.mode-bar'), ui.reply, document.getElementById('compose').value]),
    [false, null, 'ok']);
  await done(page);
});

test('a new message scrolls the list to its end only while it was within 80 px of the end', async () => {
  const page = await convoPage();
  const state = () => page.evaluate(() => {
    const l = document.getElementById('msgs');
    return { top: l.scrollTop, gap: l.scrollHeight - l.scrollTop - l.clientHeight };
  });
  const more = async (id) => {
    const v = await page.evaluate(() => window.__views[Object.keys(window.__views)[0]]);
    v.messages.push({ ...v.messages[v.messages.length - 1], id, kind: 'text', body: 'one more ' + id, ts: NOW });
    await answer(page, v);
  };
  assert.ok((await state()).gap < 1, 'opens at the end');
  await page.evaluate(() => { const l = document.getElementById('msgs'); l.scrollTop = l.scrollHeight - l.clientHeight - 79; });
  await more('n1');
  assert.ok((await state()).gap < 1, 'followed from 79 px');
  // Where a message stands in the visible part of the list.
  const at = (id) => page.evaluate((m) => Math.round(document.getElementById(m).getBoundingClientRect().top -
    document.getElementById('msgs').getBoundingClientRect().top), id);
  await page.evaluate(() => { const l = document.getElementById('msgs'); l.scrollTop = l.scrollHeight - l.clientHeight - 80; });
  const before = await at('m-n1');
  await more('n2');
  // Scroll offsets are whole pixels, positions may not be: a pixel of play.
  const near = async (id, want) => assert.ok(Math.abs(await at(id) - want) <= 1, `${id} at ${await at(id)}, was ${want}`);
  await near('m-n1', before);
  assert.ok((await state()).gap > 80);
  // A redraw of the whole page (the chat list changed too) keeps the place as well.
  await page.evaluate(() => { S.chats[1].snippet = 'changed'; render(); });
  await near('m-n1', before);
  // Far up in the old messages, whose heights are only estimated until they
  // come into view, the message at the top stays where it was.
  await page.evaluate(() => document.getElementById('m-L150').scrollIntoView({ block: 'start' }));
  await page.clock.runFor(50);
  const where = await at('m-L150');
  await more('n3');
  await near('m-L150', where);
  await page.evaluate(() => { S.chats[1].snippet = 'changed again'; render(); });
  await near('m-L150', where);
  await done(page);
});

test('headers, subtitles and placeholders by kind of conversation', async () => {
  const b = peer(PEOPLE.bea);
  const cases = [
    [view('#here', [], { reachable: true }), 'Here', 'Everyone within two hops · posts fade after an hour', 'Post to everyone here'],
    [view(BEA, [], { peer: b, reachable: true, hops: 1 }), 'Bea', 'Nearby now', 'Message'],
    [view(BEA, [], { peer: b, reachable: true, hops: 2 }), 'Bea', 'Reachable through the mesh, 2 hops', 'Message'],
    [view(BEA, [], { peer: b, reachable: false }), 'Bea', 'Not in range: messages wait and send when you meet', 'Message (sends when you meet)'],
    [view(BEA, [], { peer: b, reachable: true, hops: 1, typing: true }), 'Bea', 'typing…', 'Message'],
    [groupChat(), 'Picnic <crew>', '4 members · 2 nearby', 'Message Picnic <crew>'],
    [groupChat({ group: { ...groupChat().group, members: [peer({ id: ME, name: 'You' })], reachable: 0 }, reachable: false }),
      'Picnic <crew>', '1 member', 'Message Picnic <crew>'],
    [groupChat({ typing: true }), 'Picnic <crew>', 'someone is typing…', 'Message Picnic <crew>'],
    [groupChat({ group: { ...groupChat().group, active: false } }), 'Picnic <crew>', "You're no longer in this group", 'You left this group'],
  ];
  const page = await convoPage({}, null);
  for (const [v, who, sub, hint] of cases) {
    await page.evaluate(async (x) => {
      window.__views[x.id] = x;
      await openChat(x.id);
    }, v);
    const got = await page.evaluate(() => ({
      who: document.querySelector('#convo .who').textContent,
      sub: document.querySelector('#convo .convo-head .sub').textContent,
      hint: document.getElementById('compose').placeholder,
      typing: document.querySelector('.typing-line').textContent,
    }));
    assert.deepEqual(got, { who, sub, hint, typing: v.typing ? `${v.peer.name} is typing…` : '' }, sub);
  }
  const one = await page.evaluate(async (x) => {
    window.__views[x.id] = x;
    await openChat(x.id);
    const q = (s) => document.querySelector(s);
    return {
      live: q('.convo-head .sub').classList.contains('on'),
      who: q('.convo-head .who').dataset.id + ' ' + q('.convo-head .who').dataset.act,
      buttons: Array.from(document.querySelectorAll('.head-tools button')).map((e) => [e.dataset.act, e.title, e.classList.contains('on')]),
    };
  }, view(BEA, [], { peer: { ...b, timer: 3600, verified: true }, reachable: true, hops: 1 }));
  assert.deepEqual(one, { live: true, who: `${BEA} person`, buttons: [
    ['wave', 'Wave', false], ['timer', 'Disappearing messages', true], ['person', 'Safety code', true], ['chat-menu', 'More', false]] });
  await done(page);
});

test('empty panes and the request banner', async () => {
  const d = PEOPLE.dev.id;
  const req = view(d, [msg('r', d, NOW - MIN)], { peer: peer(PEOPLE.dev, { accepted: false }), request: true });
  const ownOnly = view(d, [msg('r', ME, NOW - MIN)], { peer: peer(PEOPLE.dev, { accepted: false }), request: true });
  const page = await convoPage({ [d]: req }, null);
  const text = () => page.evaluate(() => document.getElementById('convo').innerText.replace(/\n+/g, ' | '));
  await page.evaluate(() => switchTab('chats'));
  assert.equal(await text(), 'Pick a chat | Or find someone on the radar and wave.');
  await page.evaluate(() => switchTab('here'));
  await answer(page, view('#here', [], { reachable: true }));
  assert.match(await text(), /The Here room \| Everyone within two hops sees what you post here\. Posts fade after an hour\./);
  await answer(page, view(BEA, [], { peer: peer(PEOPLE.bea) }));
  await page.evaluate((id) => openChat(id), BEA);
  assert.match(await text(), /Say hi \| Messages are end-to-end encrypted and travel only over Bluetooth\./);
  await page.evaluate((id) => openChat(id), d);
  const banner = await page.evaluate(() => ({
    text: document.querySelector('.banner > div').textContent,
    bold: document.querySelector('.banner b').textContent,
    acts: Array.from(document.querySelectorAll('.banner button')).map((b) => b.dataset.act + ' ' + b.dataset.id + ' ' + b.textContent),
  }));
  assert.deepEqual(banner, {
    text: "Dev <b> wants to chat. They won't know you've read their messages until you accept.",
    bold: 'Dev <b>',
    acts: [`block ${d} Block`, `accept ${d} Accept`],
  });
  await page.click('.banner [data-act="accept"]');
  assert.deepEqual(await calls(page, 'accept'), [{ id: d }]);
  assert.equal(await page.evaluate(() => document.getElementById('toast').textContent), 'Accepted');
  await answer(page, ownOnly);
  assert.equal(await page.evaluate(() => !!document.querySelector('.banner')), false);
  await done(page);
});

test('composer: Enter sends, Shift+Enter breaks the line, a blank Enter does nothing; replies carry their id', async () => {
  const page = await convoPage();
  await page.keyboard.press('Enter');
  await page.keyboard.type('   ');
  await page.keyboard.press('Enter');
  assert.deepEqual(await calls(page, 'send'), []);
  assert.equal(await page.evaluate(() => document.getElementById('compose').value), '   ');
  await page.keyboard.type('one');
  await page.keyboard.press('Shift+Enter');
  await page.keyboard.type('two');
  assert.equal(await page.evaluate(() => document.getElementById('compose').value), '   one\ntwo');
  await page.keyboard.press('Enter');
  await page.hover('#m-L419 .m-in');
  await page.click('#m-L419 [data-act="reply"]');
  await page.keyboard.type('yes');
  await page.click('#send');
  assert.deepEqual(await calls(page, 'send'), [
    { convo: BEA, kind: 'text', body: 'one\ntwo', replyTo: null },
    { convo: BEA, kind: 'text', body: 'yes', replyTo: 'L419' },
  ]);
  assert.deepEqual(await page.evaluate(() => [document.getElementById('compose').value, ui.reply, document.getElementById('send').disabled]),
    ['', null, true]);
  await done(page);
});

test('editing: the body fills the composer, Enter edits it, cancelling empties it', async () => {
  const list = [msg('e1', ME, NOW - MIN, { body: 'helo' }), msg('e2', ME, NOW - MIN, { body: 'second' })];
  const page = await convoPage({ [BEA]: view(BEA, list, { peer: peer(PEOPLE.bea), reachable: true }) });
  await page.hover('#m-e1 .m-in');
  await page.click('#m-e1 [data-act="edit"]');
  assert.deepEqual(await page.evaluate(() => [document.querySelector('.mode-bar').textContent, document.activeElement.id,
    document.activeElement.value]), ['Editing message', 'compose', 'helo']);
  await page.keyboard.press('End');
  await page.keyboard.type('lo');
  await page.keyboard.press('Enter');
  assert.deepEqual(await calls(page, 'edit'), [{ id: 'e1', text: 'helolo' }]);
  await page.hover('#m-e2 .m-in');
  await page.click('#m-e2 [data-act="edit"]');
  await page.click('[data-act="cancel-edit"]');
  assert.deepEqual(await page.evaluate(() => [ui.editing, document.getElementById('compose').value, !!document.querySelector('.mode-bar')]),
    [null, '', false]);
  assert.equal((await calls(page, 'send')).length, 0);
  await done(page);
});

test('Reply is drawn with a reply arrow, on the message and in the reply bar', async () => {
  const page = await convoPage();
  const tool = await page.$eval('#m-L419 [data-act="reply"] i', (e) => getComputedStyle(e).getPropertyValue('--icon'));
  await page.hover('#m-L419 .m-in');
  await page.click('#m-L419 [data-act="reply"]');
  const bar = await page.$eval('.mode-bar .i', (e) => e.dataset.icon);
  assert.deepEqual([/icons\/Reply\.webp/.test(tool), bar], [true, 'assets/icons/Reply.webp']);
  await done(page);
});

test('an edit sent unchanged ends edit mode: the bar goes and the next text is a new message', async () => {
  const list = [msg('e1', ME, NOW - MIN, { body: 'same' })];
  const page = await convoPage({ [BEA]: view(BEA, list, { peer: peer(PEOPLE.bea), reachable: true }) });
  await page.hover('#m-e1 .m-in');
  await page.click('#m-e1 [data-act="edit"]');
  // The back end changes nothing for the same text, so no refresh follows.
  await page.keyboard.press('Enter');
  assert.deepEqual(await page.evaluate(() => [ui.editing, !!document.querySelector('.mode-bar'), document.getElementById('compose').value,
    document.activeElement.id]), [null, false, '', 'compose']);
  await page.keyboard.type('a new one');
  await page.keyboard.press('Enter');
  assert.deepEqual([await calls(page, 'edit'), await calls(page, 'send')],
    [[{ id: 'e1', text: 'same' }], [{ convo: BEA, kind: 'text', body: 'a new one', replyTo: null }]]);
  await done(page);
});

test('drafts follow their chats A to B to A; a redraw keeps text, focus and selection; the height stops at 160 px', async () => {
  const page = await convoPage();
  await page.keyboard.type('for Bea');
  await page.evaluate((g) => openChat(g), GROUP);
  assert.equal(await page.evaluate(() => document.getElementById('compose').value), '');
  await page.keyboard.type('for the group');
  await page.evaluate((id) => openChat(id), BEA);
  assert.equal(await page.evaluate(() => document.getElementById('compose').value), 'for Bea');
  await page.evaluate((g) => openChat(g), GROUP);
  assert.equal(await page.evaluate(() => document.getElementById('compose').value), 'for the group');
  await page.evaluate(() => document.getElementById('compose').setSelectionRange(4, 7));
  // A changed conversation and a changed list: both redrawn.
  await page.evaluate(() => {
    window.__views['g:00112233445566aa'].typing = true;
    S.chats[1].snippet = 'changed';
  });
  await page.evaluate(() => reload());
  const kept = await page.evaluate(() => {
    const ta = document.getElementById('compose');
    return [ta.value, document.activeElement === ta, ta.selectionStart, ta.selectionEnd, document.querySelector('.typing-line').textContent];
  });
  assert.deepEqual(kept, ['for the group', true, 4, 7, 'Picnic <crew> is typing…']);
  const heights = [];
  for (let i = 0; i < 12; i++) {
    await page.keyboard.press('Shift+Enter');
    heights.push(await page.evaluate(() => document.getElementById('compose').getBoundingClientRect().height));
  }
  assert.ok(heights[0] > 42 && heights[1] > heights[0], `grows: ${heights}`);
  assert.equal(Math.max(...heights), 160);
  assert.equal(heights[heights.length - 1], 160);
  await done(page);
});

test('typing is signalled on every non-blank input in a chat, never in the room', async () => {
  const page = await convoPage();
  await page.keyboard.type(' ');
  await page.keyboard.type('hi');
  await page.evaluate(() => switchTab('here'));
  await page.focus('#compose');
  await page.keyboard.type('all');
  assert.deepEqual(await calls(page, 'typing'), [{ convo: BEA }, { convo: BEA }]);
  await page.keyboard.press('Enter');
  assert.deepEqual((await calls(page, 'send')).pop(), { convo: '#here', kind: 'text', body: 'all', replyTo: null });
  await done(page);
});

test('the picker: emoji groups of one emoji per entry, emoji put at the caret, the "hi" sticker sent, closing outside and by Escape', async () => {
  const page = await convoPage();
  await page.keyboard.type('ab');
  await page.keyboard.press('ArrowLeft');
  await page.click('[data-act="stickers"]');
  const sets = await page.evaluate(() => {
    const seg = new Intl.Segmenter('en', { granularity: 'grapheme' });
    return Array.from(document.querySelectorAll('#picker .pick-title')).map((t) => {
      const buttons = Array.from(t.nextElementSibling.querySelectorAll('button'));
      const graphemes = Array.from(seg.segment(buttons.map((b) => b.dataset.e).join(''))).length;
      return [t.textContent, buttons.length, graphemes];
    });
  });
  assert.deepEqual(sets, [['Smileys', 93, 93], ['Gestures', 39, 39], ['Hearts', 36, 36], ['Animals', 67, 67], ['Food', 54, 54],
    ['Things', 47, 47]]);
  assert.equal(sets.reduce((n, s) => n + s[1], 0), 336);
  await page.click('#picker [data-e="\u{1F441}\u{FE0F}\u{200D}\u{1F5E8}\u{FE0F}"]');
  await page.click('#picker [data-e="😀"]');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('compose').value, !!document.getElementById('picker'),
    document.activeElement.id]), ['a\u{1F441}\u{FE0F}\u{200D}\u{1F5E8}\u{FE0F}😀b', true, 'compose']);
  // Scrolled, redrawn by a refresh: the picker keeps its place.
  await page.evaluate(() => { document.querySelector('.picker-body').scrollTop = 500; window.__views[Object.keys(window.__views)[0]].typing = true; });
  await page.evaluate(() => reload());
  assert.equal(await page.evaluate(() => document.querySelector('.picker-body').scrollTop), 500);
  await page.click('#picker [data-act="pick-tab"][data-v="stickers"]');
  const stickers = await page.evaluate(() => Array.from(document.querySelectorAll('#picker .sticker-grid button')).map((b) => b.dataset.pose));
  assert.equal(stickers.length, 18);
  assert.equal(await page.evaluate(() => document.querySelector('.picker-body').scrollTop), 0);
  await page.evaluate(() => { window.__host.calls = []; });
  await page.click('#picker [data-pose="hi"]');
  assert.deepEqual(await calls(page, 'send'), [{ convo: BEA, kind: 'sticker', body: 'sor:hi\t👋', replyTo: null }]);
  assert.equal(await page.evaluate(() => ui.stickers), false);
  await page.click('[data-act="stickers"]');
  assert.equal(await page.evaluate(() => document.querySelector('#picker .on').dataset.v), 'stickers');
  await page.click('.convo-head .who-col .sub');
  assert.deepEqual(await page.evaluate(() => [!!document.getElementById('picker'), ui.stickers,
    document.querySelector('[data-act="stickers"]').classList.contains('on')]), [false, false, false]);
  await page.click('[data-act="stickers"]');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => !!document.getElementById('picker')), false);
  await done(page);
});

test('a group the user left takes nothing: composer disabled, stickers and Enter send nothing', async () => {
  const left = groupChat({ group: { ...groupChat().group, active: false } });
  const page = await convoPage({ [GROUP]: left }, GROUP);
  assert.deepEqual(await page.evaluate(() => [document.getElementById('compose').disabled, document.getElementById('send').disabled]),
    [true, true]);
  // The picker stays shut: its button is off, and its action opens nothing.
  assert.equal(await page.isDisabled('[data-act="stickers"]'), true);
  await page.evaluate(() => ACTIONS.stickers());
  assert.equal(await page.locator('#picker').count(), 0);
  await page.evaluate(() => send());
  assert.deepEqual(await calls(page, 'send'), []);
  await done(page);
});
