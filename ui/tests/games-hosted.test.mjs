// The table and Imposter match pages drawn from views the game engines made
// for each player of games between a host and its members
// (fixtures/hosted-games.json, checked against the engines by
// hosted_games_record_tests): every view draws without a script error, and
// what the page offers agrees with what the view allows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { state, person } from './games-data.mjs';
import { gamesBrowser, done, log, clearLog, setState, reload, settle } from './games-standin.mjs';

const recording = JSON.parse(await readFile(new URL('./fixtures/hosted-games.json', import.meta.url), 'utf8'));

const env = gamesBrowser();

const name = (id) => recording.players.find((p) => p.id === id).name;

// The games state of the step's player holding only the step's game.
function stateOf(step) {
  const me = step.me;
  const ids = recording.players.map((p) => p.id);
  return state({
    me,
    people: [{ id: me, name: 'You', emoji: '🦊', color: 1, me: true },
      ...recording.players.filter((p) => p.id !== me).map((p) => person(p.id, p.name))],
    groups: [{ id: recording.group, name: 'Crew', emoji: '👥', color: 0, members: ids, admin: ids[0] }],
    [step.kind]: [step.view],
  });
}

async function show(page, step) {
  await setState(page, stateOf(step));
  await reload(page);
  await page.evaluate(([k, id]) => { closeSheet(); GS.bid = null; openMatch(k, id); }, [step.kind, step.view.id]);
  await page.waitForSelector('.gm-match');
}

const label = (step) => `${step.step} (${name(step.me)})`;

test('each recorded table view: its rules, the board or lobby, and what the page offers', async () => {
  const steps = recording.steps.filter((s) => s.kind === 'table');
  assert.ok(steps.length > 40);
  const page = await env.open(stateOf(steps[0]));
  for (const step of steps) {
    const v = step.view;
    const at = label(step);
    await show(page, step);
    const seen = await page.evaluate(() => {
      const q = (s) => document.querySelector(s);
      const all = (s) => [...document.querySelectorAll(s)];
      return {
        rules: RULES[GS.st.table[0].kind],
        title: q('.gm-head h1').textContent,
        moves: all('.gm-board-card [data-act="gm-move"]').length,
        arrows: all('.gm-arrow:not(:disabled)').length,
        board: !!q('.gm-grid, .gm-dots'),
        lobby: all('.gm-lobby button').map((b) => [b.textContent, b.disabled]),
        composer: q('.gm-bid') ? [q('.gm-bid .gm-bid-q').textContent, q('.gm-face.on').dataset.f] : null,
        challenge: !!q('[data-act="gm-challenge"]'),
        roll: !!q('[data-a="roll"]'),
        leave: q('.gm-panel .gm-buttons button').textContent,
        seats: all('.gm-seat').length,
        own: all('.gm-own .gm-die').length,
        bidLine: q('.gm-bid-line') ? q('.gm-bid-line').textContent : null,
      };
    });
    assert.equal(seen.rules, v.rules, at);
    assert.equal(seen.title, v.title, at);
    const mine = v.members.indexOf(step.me) >= 0 && v.accepted.indexOf(step.me) >= 0;
    const lobby = [];
    if (v.canJoin) lobby.push(['Join game', !!v.pending]);
    if (v.isHost && v.phase === 'lobby') lobby.push(['Start game', !(v.canStart && !v.pending)]);
    if (v.kind === 'dice') {
      assert.equal(seen.seats, v.members.length, at);
      if (v.phase === 'lobby') assert.deepEqual(seen.lobby, lobby, at);
      assert.equal(seen.composer !== null, v.phase === 'play' && v.myTurn && !v.pending, at);
      // The composer starts at the lowest bid the host would take.
      if (seen.composer && v.minBid) assert.deepEqual(seen.composer, [String(v.minBid.quantity), String(v.minBid.face)], at);
      assert.equal(seen.challenge, !!seen.composer && v.canChallenge, at);
      assert.equal(seen.roll, v.canRoll, at);
      if (v.phase === 'play') assert.equal(seen.own, v.dice.length, at);
      if (v.phase === 'reveal') assert.equal(seen.bidLine, `Bid: ${v.bid.quantity} × ${v.bid.face} · Actual: ${v.actual}`, at);
    } else {
      const shows = v.phase === 'play' || v.moves > 0;
      assert.equal(seen.board, shows, at);
      if (!shows) assert.deepEqual(seen.lobby, lobby, at);
      const enabled = v.phase === 'play' && v.myTurn && !v.pending;
      if (v.kind === 'four') assert.equal(seen.arrows, enabled ? v.legal.length : 0, at);
      else assert.equal(seen.moves, enabled ? v.legal.length : 0, at);
      if (!enabled) assert.equal(seen.moves, 0, at);
    }
    assert.equal(seen.leave, v.canRemove ? 'Remove finished game'
      : v.phase === 'lobby' && !mine ? 'Decline invitation' : 'Leave game', at);
  }
  assert.deepEqual(page.errors, []);

  // A recorded turn sends what the engine listed as legal.
  const turn = steps.find((s) => s.view.kind === 'dots' && s.view.myTurn && s.view.legal.length);
  await show(page, turn);
  await clearLog(page);
  await page.click(`[data-at="${turn.view.legal[0]}"]`, { force: true });
  await settle(page);
  assert.deepEqual(await log(page), [{ action: 'table', args: { id: turn.view.id, action: 'move', value: String(turn.view.legal[0]) } }]);
  await done(page);
});

test('each recorded Imposter view: the secret card, the stage and what the page offers', async () => {
  const steps = recording.steps.filter((s) => s.kind === 'imposter');
  assert.ok(steps.length > 40);
  const page = await env.open(stateOf(steps[0]));
  for (const step of steps) {
    const v = step.view;
    const at = label(step);
    await show(page, step);
    const hasCard = !['lobby', 'done', 'canceled'].includes(v.phase);
    if (hasCard) await page.click('text=Reveal my card');
    const seen = await page.evaluate(() => {
      const q = (s) => document.querySelector(s);
      const all = (s) => [...document.querySelectorAll(s)];
      return {
        card: q('.gm-role h2') ? q('.gm-role h2').textContent : null,
        votes: all('.gm-vote:not(:disabled)').map((b) => b.dataset.v),
        box: !!q('#gm-clue'),
        rows: all('.gm-panel .gm-player').length,
        end: all('.gm-end > *').map((e) => e.textContent),
        buttons: all('.gm-panel .gm-buttons button').map((b) => [b.textContent, b.disabled]),
        clues: all('.gm-panel .gm-clue b').map((b) => b.textContent),
        caption: q('.gm-status b').textContent,
      };
    });
    const acts = v.actions;
    assert.equal(seen.card, hasCard ? (v.role === 'imposter' ? "You're the imposter" : v.word[0].toUpperCase() + v.word.slice(1)) : null, at);
    assert.deepEqual(seen.votes, acts.includes('vote') ? v.members.filter((m) => m !== step.me) : [], at);
    assert.equal(seen.box, acts.includes('clue') || acts.includes('guess'), at);
    assert.equal(seen.rows, v.members.length, at);
    assert.deepEqual(seen.clues, v.clues.map((c) => c.clue), at);
    if (v.phase === 'done') {
      assert.deepEqual(seen.end.slice(0, 2), [`The word was ${v.revealedWord}.`,
        v.revealedSpy === step.me ? 'You were the imposter.' : `${name(v.revealedSpy)} was the imposter.`], at);
      assert.equal(seen.caption, v.winner === 'crew' ? 'Group wins' : 'Imposter wins', at);
    }
    const end = acts.includes('remove') ? [['Remove finished game', false]]
      : ['done', 'canceled'].includes(v.phase) ? []
        : [[v.isHost ? 'Cancel game' : 'Leave game', !acts.includes(v.isHost ? 'cancel' : 'leave')]];
    assert.deepEqual(seen.buttons, end, at);
  }
  assert.deepEqual(page.errors, []);
  await done(page);
});
