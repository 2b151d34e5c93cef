// Games states for the games screens, shaped as the games module answers
// them: people with their capability flags, groups, unread counts and the
// per-game views. Boards are replayed from the moves here (no rules: the
// moves given are legal), so a view's board always matches its move list.
import { readFileSync } from 'node:fs';

export const ME = 'a1b2c3d4e5f60718';
export const BO = '00000000000000b0';
export const CY = '00000000000000c0';
export const DEE = '00000000000000d0';
export const EVIL = '00000000000000e0';
export const GROUP = 'g:0123456789abcdef';
export const BADGROUP = 'g:fedcba9876543210';

const START = [
  ['r', 'n', 'b', 'q', 'k', 'b', 'n', 'r'],
  ['p', 'p', 'p', 'p', 'p', 'p', 'p', 'p'],
  ['', '', '', '', '', '', '', ''], ['', '', '', '', '', '', '', ''],
  ['', '', '', '', '', '', '', ''], ['', '', '', '', '', '', '', ''],
  ['P', 'P', 'P', 'P', 'P', 'P', 'P', 'P'],
  ['R', 'N', 'B', 'Q', 'K', 'B', 'N', 'R'],
];

const at = (sq) => [8 - Number(sq[1]), 'abcdefgh'.indexOf(sq[0])];

export function replay(moves) {
  const b = START.map((r) => r.slice());
  const captured = [];
  for (const m of moves) {
    const [fr, fc] = at(m.slice(0, 2));
    const [tr, tc] = at(m.slice(2, 4));
    if (b[tr][tc]) captured.push(b[tr][tc]);
    let p = b[fr][fc];
    if (m[4]) p = p === p.toUpperCase() ? m[4].toUpperCase() : m[4];
    b[tr][tc] = p;
    b[fr][fc] = '';
  }
  return { board: b, captured };
}

export function person(id, name, over = {}) {
  return { id, name, emoji: '🐼', color: 2, accepted: true, blocked: false, reachable: true,
    gm: true, gt: true, gx: true, gi: true, ...over };
}

export function chess(id, over = {}) {
  const moves = over.moves || [];
  const { board, captured } = replay(moves);
  const color = over.color || 'white';
  const turn = moves.length % 2 ? 'black' : 'white';
  const phase = over.phase || 'play';
  const view = {
    id, opponent: BO, white: color === 'white' ? ME : BO, black: color === 'white' ? BO : ME, color, phase, moves,
    lastMove: moves.length ? moves[moves.length - 1] : null, board, fen: '', turn,
    myTurn: phase === 'play' && !over.result && turn === color, check: false, legal: [], actions: [],
    result: null, drawOffer: '', canClaim: false, repetitions: 1, halfMoves: 0, captured,
    waiting: false, pending: 0, created: 1000,
  };
  return { ...view, ...over, board, captured: over.captured || captured };
}

export function state(over = {}) {
  return {
    me: ME,
    people: [
      { id: ME, name: 'You', emoji: '🦊', color: 1, me: true },
      person(BO, 'Bo'),
      person(CY, 'Cy', { reachable: false }),
      person(DEE, 'Dee', { gm: false, gt: false, gx: false, gi: false }),
    ],
    groups: [{ id: GROUP, name: 'Lunch crew', emoji: '👥', color: 0, members: [ME, BO, CY], admin: BO }],
    unread: {},
    chess: [], table: [], imposter: [], solo: [],
    packs: ['Animals', 'Food', 'Places', 'Objects'],
    error: null,
    ...over,
  };
}

export function table(id, over = {}) {
  return { id, kind: 'four', title: 'Four in a Row', rules: '', mode: 'app', group: '', phase: 'play', revision: 1,
    host: ME, isHost: true, members: [ME, BO], accepted: [ME, BO], turn: ME, myTurn: true, winner: '', iWon: false,
    pending: false, archived: false, canJoin: false, canStart: false, canLeave: true, canCancel: true, canRemove: false,
    ...over };
}

export function imposter(id, over = {}) {
  return { id, group: GROUP, phase: 'lobby', mode: 'spoken', version: 1, category: 'Animals', revision: 1, host: BO,
    isHost: false, members: [BO, ME, CY], accepted: [BO], joined: false, role: '', word: '', turn: null, myTurn: false,
    clues: [], voters: [], voted: false, counts: {}, suspect: '', winner: '', won: false, revealedSpy: '',
    revealedWord: '', waiting: false, actions: ['join', 'leave'], ...over };
}

// Legal moves of White from the start position, in move-generator order.
export const START_LEGAL = ['a2a3', 'a2a4', 'b2b3', 'b2b4', 'c2c3', 'c2c4', 'd2d3', 'd2d4', 'e2e3', 'e2e4',
  'f2f3', 'f2f4', 'g2g3', 'g2g4', 'h2h3', 'h2h4', 'b1a3', 'b1c3', 'g1f3', 'g1h3'];

// Table, solo and Imposter views.
export const BEA = '00000000000000be';
export const EV = '00000000000000ef';
export const FAY = '00000000000000fa';
export const GIL = '0000000000000091';

// The rule texts as the program shows them (the back end sends the same).
const RULES = Function(`${readFileSync(new URL('../games.js', import.meta.url), 'utf8').match(/^var RULES = \{[\s\S]*?^\};/m)[0]} return RULES;`)();

const SIZE = { four: [7, 6], reversi: [8, 8], gomoku: [9, 9], dots: [4, 4] };
const KIND_TITLE = { four: 'Four in a Row', reversi: 'Reversi', gomoku: 'Gomoku', dots: 'Dots and Boxes', dice: 'Bluff Dice' };

// A board game's view; `cells` defaults to an empty board of the kind.
export function boardGame(id, kind, over = {}) {
  const [width, height] = SIZE[kind];
  const members = over.members || [ME, BO];
  return table(id, {
    kind, title: KIND_TITLE[kind], rules: RULES[kind], members, accepted: members,
    width, height, cells: new Array(kind === 'dots' ? 56 : width * height).fill(0), player: 1, color: 'blue', legal: [],
    scores: Object.fromEntries(members.map((m) => [m, 0])), moves: 0, lastMove: null, ...over,
  });
}

// A Bluff Dice view in round 1 with three players of five dice.
export function diceGame(id, over = {}) {
  const members = over.members || [ME, BO, BEA];
  return table(id, {
    kind: 'dice', title: 'Bluff Dice', rules: RULES.dice, mode: 'app', group: GROUP, members, accepted: members,
    round: 1, sizes: Object.fromEntries(members.map((m) => [m, 5])), totalDice: 5 * members.length, dice: [3, 1, 6, 6, 2],
    bid: null, canBid: true, minBid: { quantity: 1, face: 1 }, canChallenge: false, canRoll: false, challenger: '', loser: '',
    actual: 0, revealed: {}, ...over,
  });
}

// A solo entry of the games state; `board` overrides the board's keys.
export function soloMatch(kind, level = 'friendly', board = {}, moves = 0) {
  const [width, height] = SIZE[kind];
  return { kind, level, moves, board: { kind, width, height, cells: new Array(kind === 'dots' ? 56 : width * height).fill(0),
    turn: 1, winner: -1, legal: [], scores: [0, 0], lastMove: null, ...board } };
}

// Dots and Boxes by its rules, for boards a real game reaches: the lines in
// the order drawn, Blue first; closing a box claims it and draws again.
// Lines 0-19 run across (row by row, four a row), 20-39 down (five a row);
// cells 40-55 are the boxes.
const boxSides = (b) => [(b >> 2) * 4 + (b & 3), ((b >> 2) + 1) * 4 + (b & 3), 20 + (b >> 2) * 5 + (b & 3), 21 + (b >> 2) * 5 + (b & 3)];
function boxesBy(e) {
  if (e < 20) {
    const r = Math.floor(e / 4);
    const c = e % 4;
    return [r > 0 ? (r - 1) * 4 + c : -1, r < 4 ? r * 4 + c : -1].filter((b) => b >= 0);
  }
  const r = Math.floor((e - 20) / 5);
  const c = (e - 20) % 5;
  return [c > 0 ? r * 4 + c - 1 : -1, c < 4 ? r * 4 + c : -1].filter((b) => b >= 0);
}

export function dotsPlay(lines) {
  const cells = new Array(56).fill(0);
  const scores = [0, 0];
  let player = 1;
  for (const e of lines) {
    if (cells[e] || e < 0 || e >= 40) throw new Error(`line ${e} cannot be drawn`);
    cells[e] = player;
    let closed = 0;
    for (const b of boxesBy(e)) {
      if (boxSides(b).every((s) => cells[s])) {
        cells[40 + b] = player;
        scores[player - 1]++;
        closed++;
      }
    }
    if (!closed) player = 3 - player;
  }
  const legal = [...Array(40).keys()].filter((e) => !cells[e]);
  const winner = legal.length ? -1 : scores[0] > scores[1] ? 1 : scores[1] > scores[0] ? 2 : 0;
  return { cells, turn: player, scores, legal, moves: lines.length, lastMove: lines.length ? lines[lines.length - 1] : null, winner };
}

// A whole game from an opening: each side closes a box when it can, else
// draws a line that hands no box over, else the first line left.
export function dotsPlayout(opening) {
  const lines = opening.slice();
  for (;;) {
    const now = dotsPlay(lines);
    if (!now.legal.length) return lines;
    const sidesAfter = (e, b) => boxSides(b).filter((s) => s === e || now.cells[s]).length;
    const closing = now.legal.find((e) => boxesBy(e).some((b) => sidesAfter(e, b) === 4));
    const safe = now.legal.find((e) => boxesBy(e).every((b) => sidesAfter(e, b) < 3));
    lines.push(closing !== undefined ? closing : safe !== undefined ? safe : now.legal[0]);
  }
}
