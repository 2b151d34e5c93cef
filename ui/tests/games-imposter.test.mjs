// The Imposter screens in Chromium against the stand-in games module: the
// page that picks a group, players, a way to play and a word pack, and the
// match page through its phases.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ME, BO, CY, DEE, EVIL, BEA, GIL, GROUP, state, person, imposter } from './games-data.mjs';
import { gamesBrowser, done, log, clearLog, script, setState, reload, settle, texts } from './games-standin.mjs';

const env = gamesBrowser();

const open = (st, options) => env.open(st, options);
const NOT_READY = 'Needs a Sorvane version with games and a connection';
const PARTY = 'g:00000000000000bb';
const more = ['00000000000000a1', '00000000000000a2', '00000000000000a3', '00000000000000a4', '00000000000000a5', '00000000000000a6',
  '00000000000000a7'];

// Bo and P1..P7 ready; Cy out of range; Dee without Imposter; Gil blocked.
function party(over = {}) {
  const s = state();
  return state({
    people: [s.people[0], person(BO, 'Bo'), person(CY, 'Cy', { reachable: false }), person(DEE, 'Dee', { gi: false }),
      person(GIL, 'Gil', { blocked: true }), person(BEA, 'Bea'), ...more.map((id, i) => person(id, `P${i + 1}`))],
    groups: [...s.groups, { id: PARTY, name: 'Party', emoji: '👥', color: 4, members: [ME, BO, CY, DEE, GIL, ...more], admin: ME }],
    ...over,
  });
}

const rows = (page) => page.$$eval('.gm-check', (r) => r.map((x) => [x.querySelector('b').textContent, x.querySelector('.gm-who span').textContent,
  x.classList.contains('on'), !x.disabled]));
const invite = () => (page) => page.$eval('[data-act="gm-imp-invite"]', (b) => [b.textContent, !b.disabled]);

test('Imposter page: groups, who can be invited, three to eight players, the mode and the word pack', async () => {
  const page = await open(party({ groups: [] }));
  await page.click('.gm-poster:has-text("Imposter")');
  assert.equal(await page.textContent('.gm-cols .card.gm-col p.sub'), 'Create a group in Chats with at least two friends, then come back to play.');
  await setState(page, party());
  await reload(page);
  assert.deepEqual(await texts(page, '.gm-pick .gm-who span'), ['3 members · Choose players', '12 members · Choose players']);
  await page.click('.gm-pick:has-text("Party")');
  const first = await rows(page);
  assert.deepEqual(first.filter((r) => r[1] === NOT_READY).map((r) => [r[0], r[3]]), [['Cy', false], ['Dee', false], ['Gil', false]]);
  assert.deepEqual(first.filter((r) => r[3]).map((r) => r[0]), ['Bo', 'P1', 'P2', 'P3', 'P4', 'P5', 'P6', 'P7']);
  const seen = [await invite()(page)];
  for (const name of ['Bo', 'P1', 'P2', 'P3', 'P4', 'P5', 'P6']) {
    await page.click(`.gm-check:has-text("${name}")`);
    seen.push(await invite()(page));
  }
  assert.deepEqual(seen, [['Invite 1 player', false], ['Invite 2 players', false], ...[3, 4, 5, 6, 7, 8].map((n) => [`Invite ${n} players`, true])]);
  assert.deepEqual((await rows(page)).filter((r) => r[3]).map((r) => r[0]), ['Bo', 'P1', 'P2', 'P3', 'P4', 'P5', 'P6']);
  await page.click('.gm-check:has-text("P6")');
  assert.equal((await rows(page)).find((r) => r[0] === 'P7')[3], true);

  assert.deepEqual(await texts(page, '.gm-chipbtn'), ['Animals', 'Food', 'Places', 'Objects']);
  assert.equal(await page.textContent('.gm-chipbtn.on'), 'Animals');
  await page.click('.gm-chipbtn:has-text("Places")');
  assert.equal(await page.textContent('.gm-seg + p.sub'), 'Speak your clues and discuss out loud. Use your own device for your role and vote.');
  await page.click('.gm-seg >> text=Type clues');
  assert.equal(await page.textContent('.gm-seg + p.sub'), 'Take turns sending one-word clues on your devices.');
  const lobby = imposter('i9', { host: ME, isHost: true, members: [ME, BO, ...more.slice(0, 5)], accepted: [ME], joined: true, mode: 'typed',
    category: 'Places', actions: ['cancel'] });
  await script(page, 'imposter-invite', { answer: { id: 'i9' }, state: party({ imposter: [lobby] }) });
  await clearLog(page);
  await page.click('[data-act="gm-imp-invite"]');
  await page.waitForSelector('.gm-imp .gm-lobby');
  assert.deepEqual(await log(page), [{ action: 'imposter-invite', args: { group: PARTY, members: [BO, ...more.slice(0, 5)], category: 'Places', mode: 'typed' } }]);
  assert.equal(await page.textContent('.gm-sub'), 'Type clues · Places · 7 players');
  assert.deepEqual(await page.$$eval('.gm-lobby button', (l) => l.map((b) => [b.textContent, b.disabled])), [['Start round', true]]);

  // Back on the Imposter page everything starts over.
  await page.click('.gm-back');
  assert.deepEqual(await page.evaluate(() => [GS.group, GS.members, GS.mode]), [null, [ME], 'spoken']);
  await done(page);
});

test('a chosen friend who leaves range can still be switched off, then no longer chosen', async () => {
  const page = await open(party());
  await page.evaluate((g) => gameInvite(g), PARTY);
  await page.click('#sheet .gm-poster:has-text("Imposter")');
  assert.equal(await page.$('[data-act="gm-group"]'), null);
  await page.click('.gm-check:has-text("Bo")');
  const away = party();
  away.people.find((p) => p.id === BO).reachable = false;
  await setState(page, away);
  await reload(page);
  assert.deepEqual((await rows(page)).find((r) => r[0] === 'Bo'), ['Bo', NOT_READY, true, true]);
  await page.click('.gm-check:has-text("Bo")');
  assert.deepEqual((await rows(page)).find((r) => r[0] === 'Bo'), ['Bo', NOT_READY, false, false]);
  assert.deepEqual(await page.evaluate(() => GS.members), [ME]);
  await done(page);
});

async function openImp(page, view, over = {}) {
  await setState(page, state({ people: [...state().people, person(BEA, 'Bea')], ...over, imposter: [view] }));
  await reload(page);
  if (await page.evaluate(() => GS.view !== 'match')) await page.evaluate((id) => openMatch('imposter', id), view.id);
  await page.waitForSelector('.gm-imp');
}

const card = (page) => page.evaluate(() => {
  const r = document.querySelector('.gm-role');
  return r ? [r.querySelector('h2').textContent, r.querySelector('button').textContent, r.querySelector('img').getAttribute('src')] : null;
});

test('the secret card turns up on request and face down again when the phase changes', async () => {
  const page = await open(state());
  const clues = { phase: 'clues', joined: true, accepted: [BO, ME, CY], actions: ['leave'] };
  await openImp(page, imposter('i', { ...clues, role: 'crew', word: 'penguin' }));
  assert.deepEqual(await card(page), ['Your secret card', 'Reveal my card', 'assets/sticker/think_still.webp']);
  await page.click('text=Reveal my card');
  assert.deepEqual(await card(page), ['Penguin', 'Hide card', 'assets/sticker/think_still.webp']);
  await page.click('text=Hide card');
  assert.deepEqual(await card(page), ['Your secret card', 'Reveal my card', 'assets/sticker/think_still.webp']);
  await openImp(page, imposter('i', { ...clues, role: 'imposter', revision: 2 }));
  await page.click('text=Reveal my card');
  assert.deepEqual(await card(page), ["You're the imposter", 'Hide card', 'assets/sticker/cool_still.webp']);
  assert.equal(await page.textContent('.gm-role p'), 'Blend in. Listen for the secret.');
  await openImp(page, imposter('i', { ...clues, role: 'imposter', revision: 3, clues: [{ player: BO, clue: 'ice' }] }));
  assert.equal((await card(page))[0], "You're the imposter", 'the same phase keeps it up');
  await openImp(page, imposter('i', { ...clues, phase: 'discussion', role: 'imposter', revision: 4 }));
  assert.deepEqual(await card(page), ['Your secret card', 'Reveal my card', 'assets/sticker/think_still.webp']);
  for (const phase of ['lobby', 'done', 'canceled']) {
    await openImp(page, imposter('i', { phase, revision: 5 }));
    assert.equal(await card(page), null, phase);
  }
  await done(page);
});

test('spoken clue round: the order of names, the host moves on, the others wait', async () => {
  const page = await open(state());
  const spoken = { phase: 'clues', mode: 'spoken', members: [BO, ME, CY], accepted: [BO, ME, CY], joined: true, role: 'crew', word: 'penguin' };
  await openImp(page, imposter('i', { ...spoken, actions: ['leave'] }));
  assert.equal(await page.textContent('.gm-order'), 'Bo → You → Cy');
  assert.equal(await page.textContent('.gm-stage p.sub >> nth=1'), 'Bo moves the round forward.');
  assert.equal(await page.$('[data-a="discuss"]'), null);
  await openImp(page, imposter('i', { ...spoken, host: ME, isHost: true, members: [ME, BO, CY], actions: ['discuss', 'cancel'] }));
  assert.equal(await page.textContent('.gm-order'), 'You → Bo → Cy');
  await page.click('text=Reveal my card');
  await clearLog(page);
  await page.click('[data-a="discuss"]');
  await settle(page);
  assert.deepEqual(await log(page), [{ action: 'imposter', args: { id: 'i', action: 'discuss' } }]);
  assert.equal((await card(page))[0], 'Your secret card');
  await openImp(page, imposter('i', { ...spoken, phase: 'discussion', host: ME, isHost: true, members: [ME, BO, CY], actions: ['voting', 'cancel'] }));
  await clearLog(page);
  await page.click("text=Let's vote");
  await settle(page);
  assert.deepEqual(await log(page), [{ action: 'imposter', args: { id: 'i', action: 'voting' } }]);
  await done(page);
});

test('typed clues and the final guess are checked before they leave', async () => {
  const page = await open(state());
  const typed = { phase: 'clues', mode: 'typed', joined: true, accepted: [BO, ME, CY], role: 'crew', word: 'penguin', turn: ME, myTurn: true,
    actions: ['clue', 'leave'], clues: [{ player: BO, clue: 'ice' }] };
  await openImp(page, imposter('i', typed));
  assert.equal(await page.textContent('.gm-stage h2'), 'Your turn to clue');
  assert.deepEqual(await page.$eval('#gm-clue', (f) => [f.maxLength, f.placeholder, document.querySelector('label[for=gm-clue]').textContent]),
    [32, 'Something only the crew would say', 'One-word clue']);
  const refused = ['two words', 'a'.repeat(33), 'café', '   '];
  for (const text of refused) {
    // Set as a paste would, past the box's own length limit.
    await page.$eval('#gm-clue', (f, v) => { f.value = v; f.dispatchEvent(new Event('input', { bubbles: true })); }, text);
    await clearLog(page);
    await page.click('text=Send clue');
    await settle(page);
    assert.equal(await page.textContent('#toast'), "One word: letters, numbers, - or '", text);
    assert.deepEqual(await log(page), [], text);
  }
  await page.click('text=Reveal my card');
  await page.fill('#gm-clue', " penguin's-32 ");
  await clearLog(page);
  await page.press('#gm-clue', 'Enter');
  await settle(page);
  assert.deepEqual(await log(page), [{ action: 'imposter', args: { id: 'i', action: 'clue', value: "penguin's-32" } }]);
  assert.equal(await page.inputValue('#gm-clue'), '');
  assert.equal((await card(page))[0], 'Your secret card');

  await openImp(page, imposter('i', { ...typed, revision: 2, turn: CY, myTurn: false, actions: ['leave'] }));
  assert.equal(await page.textContent('.gm-stage h2'), 'Waiting for Cy');
  assert.equal(await page.$('#gm-clue'), null);
  assert.match(await page.getAttribute('.gm-panel .gm-player:has-text("Cy")', 'class'), /\bon\b/);
  assert.deepEqual(await page.$$eval('.gm-panel .gm-clue', (l) => l.map((c) => [c.querySelector('.gm-clue-name').textContent, c.querySelector('b').textContent])), [['Bo', 'ice']]);

  const guess = { phase: 'guess', mode: 'typed', joined: true, accepted: [BO, ME, CY], role: 'imposter', suspect: ME, voters: [BO, ME, CY],
    actions: ['guess', 'leave'] };
  await openImp(page, imposter('i', guess));
  assert.deepEqual(await texts(page, '.gm-stage h2, .gm-stage > p.sub'), ["You've been caught", 'The imposter gets one chance to guess the word.']);
  assert.deepEqual(await page.$eval('#gm-clue', (f) => [f.maxLength, f.placeholder]), [48, 'Your one guess']);
  for (const text of ['   ', 'pen!', 'ü']) {
    await page.fill('#gm-clue', text);
    await clearLog(page);
    await page.click('text=Submit final guess');
    await settle(page);
    assert.equal(await page.textContent('#toast'), 'Letters, numbers and spaces only', text);
    assert.deepEqual(await log(page), [], text);
  }
  await page.fill('#gm-clue', ' Penguin ');
  await page.press('#gm-clue', 'Enter');
  await settle(page);
  assert.deepEqual(await log(page), [{ action: 'imposter', args: { id: 'i', action: 'guess', value: ' Penguin ' } }]);

  // The host of a spoken round judges instead.
  await openImp(page, imposter('i', { ...guess, mode: 'spoken', role: 'crew', word: 'penguin', suspect: CY, host: ME, isHost: true,
    actions: ['judge', 'cancel'] }));
  assert.deepEqual(await texts(page, '.gm-stage h2, .gm-stage > p.sub'), ['Cy was caught',
    'The imposter says one final guess out loud. The host confirms whether it matches.']);
  assert.equal(await page.$('#gm-clue'), null);
  for (const [button, title, value] of [['Guess was correct', 'Confirm a correct guess?', 'correct'], ['Guess was wrong', 'Confirm a wrong guess?', 'wrong']]) {
    await clearLog(page);
    await page.click(`text=${button}`);
    assert.deepEqual(await texts(page, '#sheet h3, #sheet p, #sheet button'), [title, 'This ends the round and reveals the secret word.', 'Keep playing', 'End round']);
    await page.click('#sheet .btn.red');
    await settle(page);
    assert.deepEqual(await log(page), [{ action: 'imposter', args: { id: 'i', action: 'judge', value } }]);
  }
  await done(page);
});

test('"pen" in the clue box survives a changed state with its focus and caret', async () => {
  const page = await open(state());
  const typed = { phase: 'clues', mode: 'typed', joined: true, accepted: [BO, ME, CY], role: 'crew', word: 'penguin', turn: ME, myTurn: true,
    actions: ['clue', 'leave'] };
  await openImp(page, imposter('i', typed));
  await page.click('#gm-clue');
  await page.keyboard.type('pen');
  await openImp(page, imposter('i', { ...typed, revision: 2, clues: [{ player: BO, clue: 'ice' }] }));
  assert.ok(await page.$('.gm-panel .gm-clue'), 'the page was drawn again');
  assert.deepEqual(await page.evaluate(() => {
    const f = document.getElementById('gm-clue');
    return [f.value, document.activeElement === f, f.selectionStart, f.selectionEnd];
  }), ['pen', true, 3, 3]);
  await done(page);
});

test('votes: live totals or hidden ones, no vote for oneself, a confirmed vote, and the end of the round', async () => {
  const page = await open(state());
  const vote = { phase: 'vote', mode: 'spoken', members: [ME, BO, BEA, CY], accepted: [ME, BO, BEA, CY], joined: true, role: 'crew', word: 'penguin',
    voters: [BO, BEA], actions: ['vote', 'leave'] };
  const cases = [
    [2, '2/4 votes in · Live totals', ['0', '1', '1', '0'], 'Click a friend to vote. Votes update live; choices may be apparent as totals change.'],
    [1, '2/4 votes in · Totals hidden in this older round', [], 'Click a friend to vote. Results appear when everyone votes.'],
  ];
  for (const [version, line, badges, foot] of cases) {
    await openImp(page, imposter('i', { ...vote, version, counts: version === 2 ? { [BEA]: 1, [BO]: 1 } : {}, revision: version }));
    assert.equal(await page.textContent('.gm-votes-card h3'), "Who's the imposter?");
    assert.equal(await page.textContent('.gm-votes-card p.sub'), line);
    assert.deepEqual(await texts(page, '.gm-vote em'), badges);
    assert.equal(await page.textContent('.gm-foot'), foot);
    assert.deepEqual(await page.$$eval('.gm-vote', (l) => l.map((b) => [b.querySelector('b').textContent, !b.disabled && !!b.dataset.act])),
      [['You', false], ['Bo', true], ['Bea', true], ['Cy', true]]);
    assert.deepEqual(await texts(page, '.gm-panel .gm-player .gm-who span'), ['Host', 'Voted']);
  }
  await page.click('text=Reveal my card');
  await clearLog(page);
  await page.click('.gm-vote:has-text("Bea")');
  assert.deepEqual(await texts(page, '#sheet h3, #sheet p, #sheet button'), ['Vote for Bea?', 'You get one vote this round.', 'Keep playing', 'Confirm vote']);
  assert.equal(await page.$('#sheet .btn.red'), null);
  await script(page, 'imposter', { state: state({ people: [...state().people, person(BEA, 'Bea')],
    imposter: [imposter('i', { ...vote, revision: 9, voters: [BO, BEA, ME], voted: true, actions: ['leave'] })] }) });
  await page.click('text=Confirm vote');
  await page.waitForFunction(() => document.querySelector('.gm-foot').textContent === 'Your vote is in.');
  assert.deepEqual(await log(page), [{ action: 'imposter', args: { id: 'i', action: 'vote', value: BEA } }]);
  assert.equal((await card(page))[0], 'Your secret card');
  assert.deepEqual(await page.$$eval('.gm-vote', (l) => l.filter((b) => !b.disabled).length), 0);

  const end = { ...vote, phase: 'done', voters: [ME, BO, BEA, CY], suspect: BEA, winner: 'crew', revealedSpy: BEA, revealedWord: 'penguin',
    actions: ['remove'] };
  const ends = [
    [{ won: true }, ['The word was penguin.', 'Bea was the imposter.', 'You won this round'], 'Group wins'],
    [{ revealedSpy: ME, role: 'imposter', word: '', won: false }, ['The word was penguin.', 'You were the imposter.', 'Better luck next round'], 'Group wins'],
    [{ winner: 'imposter', won: false }, ['The word was penguin.', 'Bea was the imposter.', 'Better luck next round'], 'Imposter wins'],
  ];
  for (const [over, lines, caption] of ends) {
    await openImp(page, imposter('i', { ...end, ...over }));
    assert.deepEqual(await texts(page, '.gm-end > *'), lines);
    assert.equal(await page.textContent('.gm-status b'), caption);
    assert.match(await page.getAttribute('.gm-status', 'class'), /\bended\b/);
    assert.equal(await page.textContent('.gm-votes-card h3'), 'The votes');
    assert.equal(await page.textContent('.gm-foot'), 'A tie lets the imposter win.');
    assert.deepEqual(await page.$$eval('.gm-vote.suspect b', (l) => l.map((b) => b.textContent)), ['Bea']);
  }
  await script(page, 'remove', { state: state() });
  await page.click('text=Remove finished game');
  await page.waitForFunction(() => GS.view === 'imposter');
  await openImp(page, imposter('i', { phase: 'canceled', actions: ['remove'] }));
  assert.deepEqual(await texts(page, '.gm-end > *'), ['This round ended.', 'A player left or group access changed. Start a new lobby to play again.']);
  await done(page);
});

test('the vote hint reads whole inside its card: in view at once where the window has room, else once the stage is scrolled to it', async () => {
  const vote = { phase: 'vote', mode: 'spoken', members: [BO, ME, CY, BEA], accepted: [BO, ME, CY, BEA], joined: true, role: 'crew',
    word: 'penguin', voters: [BO, BEA], counts: { [CY]: 2 }, actions: ['vote', 'leave'] };
  // [width, height, whether the secret card and the whole votes card fit the stage column unscrolled]
  const sizes = [[1366, 900, true], [1120, 760, true], [760, 700, false]];
  for (const [width, height, atOnce] of sizes) {
    for (const version of [1, 2]) {
      const what = `${width}x${height}, version ${version}`;
      const page = await open(state(), { viewport: { width, height } });
      await openImp(page, imposter('i', { ...vote, version }));
      const measure = () => page.evaluate(() => {
        const col = document.querySelector('.gm-stage-col');
        const card = document.querySelector('.gm-votes-card');
        const foot = card.querySelector('.gm-foot');
        const range = document.createRange();
        range.selectNodeContents(foot);
        const t = range.getBoundingClientRect();
        const c = card.getBoundingClientRect();
        const v = col.getBoundingClientRect();
        const inside = (r) => t.left >= r.left - 0.5 && t.right <= r.right + 0.5 && t.top >= r.top - 0.5 && t.bottom <= r.bottom + 0.5;
        return { card: inside(c), seen: inside({ left: v.left, right: v.left + col.clientWidth, top: v.top, bottom: v.top + col.clientHeight }),
          wide: foot.scrollWidth <= foot.clientWidth + 1, scrolls: col.scrollHeight > col.clientHeight + 1, text: foot.textContent };
      });
      const first = await measure();
      assert.match(first.text, /^Click a friend to vote\. /, what);
      assert.equal(first.card, true, `${what}: the hint runs past its card`);
      assert.equal(first.wide, true, `${what}: the hint is cut sideways`);
      if (atOnce) {
        assert.equal(first.scrolls, false, `${what}: the stage column scrolls`);
        assert.equal(first.seen, true, `${what}: the hint is cut at the stage column's edge`);
      }
      await page.$eval('.gm-stage-col', (col) => { col.scrollTop = col.scrollHeight; });
      const scrolled = await measure();
      assert.equal(scrolled.card, true, what);
      assert.equal(scrolled.seen, true, `${what}: the hint stays cut once scrolled to`);
      await done(page);
    }
  }
});

test('the lobby, and ending a round: the host cancels, the others leave', async () => {
  const page = await open(state());
  await openImp(page, imposter('i'));
  assert.equal(await page.textContent('.gm-lobby .gm-count'), '1/3 joined');
  assert.deepEqual(await texts(page, '.gm-lobby button'), ['Join game']);
  assert.deepEqual(await texts(page, '.gm-panel .gm-player .gm-who span'), ['Host', 'Invited', 'Invited']);
  await openImp(page, imposter('i', { waiting: true, actions: [] }));
  assert.equal(await page.textContent('.gm-wait-line'), 'Waiting for the host · reconnect to deliver');
  assert.deepEqual(await page.$$eval('.gm-lobby button, .gm-panel .gm-buttons button', (l) => l.map((b) => [b.textContent, b.disabled])),
    [['Leave game', true]]);
  await openImp(page, imposter('i', { host: ME, isHost: true, members: [ME, BO, CY], accepted: [ME, BO, CY], joined: true, actions: ['start', 'cancel'] }));
  assert.deepEqual(await page.$$eval('.gm-lobby button', (l) => l.map((b) => [b.textContent, b.disabled])), [['Start round', false]]);

  const roles = [[{ host: ME, isHost: true, members: [ME, BO, CY], actions: ['cancel'] }, 'Cancel game', 'cancel'],
    [{ actions: ['leave'] }, 'Leave game', 'leave']];
  for (const [over, label, action] of roles) {
    await openImp(page, imposter('i', { phase: 'discussion', joined: true, accepted: [BO, ME, CY], role: 'crew', word: 'owl', ...over }));
    await clearLog(page);
    await page.click(`.gm-panel >> text=${label}`);
    assert.deepEqual(await texts(page, '#sheet h3, #sheet p, #sheet button'), ['End this round?', 'Leaving cancels this game for everyone.', 'Keep playing', 'End round']);
    await page.click('#sheet >> text=End round');
    await settle(page);
    assert.deepEqual(await log(page), [{ action: 'imposter', args: { id: 'i', action } }]);
  }
  await done(page);
});

test('names from the state stay text in seats, clues and the vote sheet', async () => {
  const evil = '<img src=x>';
  const people = [...state().people, person(EVIL, evil)];
  const groups = [{ id: GROUP, name: '<i>g</i>', emoji: '👥', color: 0, members: [ME, EVIL, BO], admin: EVIL }];
  const page = await open(state({ people, groups }));
  const count = () => page.evaluate(() => document.querySelectorAll('img[src=x], .gm-screen i i, #sheet img[src=x]').length);
  await openImp(page, imposter('i', { phase: 'vote', host: EVIL, members: [EVIL, ME, BO], accepted: [EVIL, ME, BO], joined: true, role: 'crew',
    word: '<b>w</b>', clues: [{ player: EVIL, clue: '<img src=x>' }], actions: ['vote', 'leave'] }), { people, groups });
  await page.click('text=Reveal my card');
  assert.equal(await count(), 0);
  assert.equal(await page.textContent('.gm-role h2'), '<b>w</b>');
  assert.deepEqual(await page.$$eval('.gm-panel .gm-clue', (l) => l.map((c) => [c.querySelector('.gm-clue-name').textContent, c.querySelector('b').textContent])), [[evil, evil]]);
  assert.deepEqual(await texts(page, '.gm-panel .gm-player b'), [evil, 'You', 'Bo']);
  assert.equal(await page.textContent('.gm-status span'), '<i>g</i>');
  await page.click(`.gm-vote:has-text("${evil}")`);
  assert.equal(await count(), 0);
  assert.equal(await page.textContent('#sheet h3'), `Vote for ${evil}?`);
  await done(page);
});
