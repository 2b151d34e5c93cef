// The table, solo and Imposter screens compared with their references
// (pictures.mjs), from the stand-in games module: 1120x760, light and dark.
import { pictureGames } from './games-pictures.mjs';
import { ME, BO, CY, BEA, GROUP, state, person, imposter, boardGame, diceGame, soloMatch, dotsPlay, dotsPlayout } from './games-data.mjs';

const people = [...state().people, person(BEA, 'Bea')];
const groups = [{ id: GROUP, name: 'Lunch crew', emoji: '👥', color: 0, members: [ME, BO, CY, BEA], admin: BO }];
const st = (over) => state({ people, groups, ...over });

const cells = (n, marks) => Object.assign(new Array(n).fill(0), marks);
// Dots: ten lines in, a box each and Blue to draw; then the same game played
// out, Blue winning 9 to 7 with all sixteen boxes claimed.
const DOTS_OPENING = [1, 4, 22, 21, 10, 5, 27, 20, 14, 0];
const dotsMid = dotsPlay(DOTS_OPENING);
const dotsEnd = dotsPlay(dotsPlayout([...DOTS_OPENING, 9]));
const dotsBoard = (d) => ({ cells: d.cells, legal: d.legal, moves: d.moves, lastMove: d.lastMove });
// Four in a Row after eight drops, four each: Blue to move.
const fourCells = cells(42, { 35: 1, 36: 2, 37: 1, 38: 2, 29: 1, 30: 2, 22: 1, 31: 2 });
const reversiCells = cells(64, { 27: 2, 28: 1, 35: 1, 36: 1, 44: 1 });
const gomokuCells = cells(81, { 40: 1, 41: 2, 31: 1, 49: 2, 22: 1 });

const kinds = ['four', 'dots', 'gomoku', 'reversi'];
const play = {
  four: boardGame('t', 'four', { cells: fourCells, legal: [0, 1, 2, 3, 4, 5, 6], moves: 8, lastMove: 3, scores: { [ME]: 4, [BO]: 4 } }),
  dots: boardGame('t', 'dots', { ...dotsBoard(dotsMid), scores: { [ME]: dotsMid.scores[0], [BO]: dotsMid.scores[1] }, group: GROUP }),
  gomoku: boardGame('t', 'gomoku', { cells: gomokuCells, legal: [0, 1, 2], moves: 5, lastMove: 22, turn: BO, myTurn: false }),
  // Blue's first disc has flipped one of Cream's: Cream to move.
  reversi: boardGame('t', 'reversi', { cells: reversiCells, moves: 1, lastMove: 44, scores: { [ME]: 4, [BO]: 1 }, turn: BO, myTurn: false }),
};
const dice = (over) => diceGame('d', { members: [ME, BO, BEA], ...over });
const reveal = { phase: 'reveal', myTurn: false, bid: { quantity: 4, face: 5, bidder: BO }, actual: 3, loser: BEA, canRoll: true,
  sizes: { [ME]: 5, [BO]: 5, [BEA]: 4 }, revealed: { [ME]: [5, 5, 1, 2, 3], [BO]: [6, 5, 2, 2, 4], [BEA]: [1, 1, 1, 3, 6] } };
const imp = (over) => imposter('i', { members: [BO, ME, CY, BEA], accepted: [BO, ME, CY, BEA], joined: true, role: 'crew', word: 'penguin', ...over });

const match = (kind, id) => async (page) => { await page.evaluate(([k, i]) => openMatch(k, i), [kind, id]); };
const nav = (v, extra) => async (page) => { await page.evaluate(([view, e]) => { EXT_ACTIONS['gm-nav']({ dataset: { v: view } }); if (e) go(view, e); }, [v, extra]); };

const screens = [
  ['games-kind-four', st(), nav('kind:four')],
  ['games-kind-dice', st(), nav('kind:dice')],
  ['games-kind-dice-group', st(), async (page) => { await nav('kind:dice')(page); await page.click('.gm-pick'); await page.click('.gm-check >> nth=0'); await page.click('.gm-check >> nth=2'); }],
  ['games-kind-four-group', st(), async (page) => { await page.evaluate((g) => gameInvite(g), GROUP); await page.click('#sheet .gm-poster:has-text("Four in a Row")'); await page.click('.gm-check >> nth=0'); }],
  ...kinds.map((k) => [`games-${k}-play`, st({ table: [play[k]] }), match('table', 't')]),
  ['games-four-lobby', st({ table: [boardGame('t', 'four', { phase: 'lobby', accepted: [ME], myTurn: false })] }), match('table', 't')],
  ['games-dots-done', st({ table: [{ ...play.dots, ...dotsBoard(dotsEnd), scores: { [ME]: dotsEnd.scores[0], [BO]: dotsEnd.scores[1] },
    phase: 'done', winner: ME, iWon: true, myTurn: false, canRemove: true }] }), match('table', 't')],
  ['games-dice-lobby', st({ table: [dice({ phase: 'lobby', round: 0, accepted: [BO], host: BO, isHost: false, canJoin: true, myTurn: false })] }), match('table', 'd')],
  ['games-dice-bid', st({ table: [dice({ bid: { quantity: 3, face: 4, bidder: BEA }, canChallenge: true })] }), match('table', 'd')],
  ['games-dice-peek', st({ table: [dice({ mode: 'spoken', turn: BO, myTurn: false })] }), async (page) => { await match('table', 'd')(page); await page.click('text=Peek at dice'); }],
  ['games-dice-watching', st({ table: [dice({ round: 3, turn: BO, myTurn: false, dice: [], sizes: { [ME]: 0, [BO]: 3, [BEA]: 2 }, totalDice: 5 })] }), match('table', 'd')],
  ['games-dice-reveal', st({ table: [dice(reveal)] }), match('table', 'd')],
  ['games-dice-canceled', st({ table: [dice({ phase: 'canceled', myTurn: false, canRemove: true })] }), match('table', 'd')],
  ['games-solo-new', st(), nav('solo:reversi')],
  ['games-solo-four', st({ solo: [soloMatch('four', 'thoughtful', { cells: fourCells, legal: [0, 1, 2, 3, 4, 5, 6], lastMove: 3 }, 8)] }), nav('solo:four')],
  ['games-solo-dots-won', st({ solo: [soloMatch('dots', 'friendly', { ...dotsBoard(dotsEnd), winner: dotsEnd.winner, scores: dotsEnd.scores,
    turn: dotsEnd.turn }, dotsEnd.moves)] }), nav('solo:dots')],
  ['games-imposter-groups', st(), nav('imposter')],
  ['games-imposter-pick', st(), async (page) => { await nav('imposter')(page); await page.click('.gm-pick'); await page.click('.gm-check >> nth=0'); await page.click('.gm-check >> nth=2'); }],
  ['games-imposter-lobby', st({ imposter: [imp({ accepted: [BO, ME], actions: ['leave'] })] }), match('imposter', 'i')],
  ['games-imposter-spoken', st({ imposter: [imp({ phase: 'clues' })] }), match('imposter', 'i')],
  ['games-imposter-typed', st({ imposter: [imp({ phase: 'clues', mode: 'typed', role: 'imposter', word: '', turn: ME, myTurn: true, actions: ['clue', 'leave'],
    clues: [{ player: BO, clue: 'ice' }] })] }), async (page) => { await match('imposter', 'i')(page); await page.click('text=Reveal my card'); await page.fill('#gm-clue', 'waddle'); }],
  ['games-imposter-discussion', st({ imposter: [imp({ phase: 'discussion', host: ME, isHost: true, actions: ['voting', 'cancel'] })] }), match('imposter', 'i')],
  ['games-imposter-vote', st({ imposter: [imp({ phase: 'vote', version: 2, voters: [BO, BEA], counts: { [CY]: 2 }, actions: ['vote', 'leave'] })] }), match('imposter', 'i')],
  ['games-imposter-guess', st({ imposter: [imp({ phase: 'guess', mode: 'typed', role: 'imposter', word: '', suspect: ME, voters: [BO, ME, CY, BEA], actions: ['guess', 'leave'] })] }), match('imposter', 'i')],
  ['games-imposter-done', st({ imposter: [imp({ phase: 'done', suspect: BEA, winner: 'crew', won: true, revealedSpy: BEA, revealedWord: 'penguin', voters: [BO, ME, CY, BEA], actions: ['remove'] })] }), match('imposter', 'i')],
  ['games-imposter-canceled', st({ imposter: [imp({ phase: 'canceled', actions: ['remove'] })] }), match('imposter', 'i')],
];

await pictureGames(screens, 'games-table-shots.mjs');
