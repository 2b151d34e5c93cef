// The games screens compared with their references (pictures.mjs), from
// the stand-in games module with the states of games-data.mjs: 1120x760, light
// and dark.
import { pictureGames } from './games-pictures.mjs';
import { BO, GROUP, state, chess, table, imposter, START_LEGAL } from './games-data.mjs';

const full = state({
  chess: [chess('c1', { moves: ['e2e4', 'e7e5', 'g1f3'], created: 20 }), chess('c2', { phase: 'offer', color: 'black', created: 30 }),
    chess('c3', { phase: 'declined', created: 5 })],
  table: [table('t1'), table('t2', { kind: 'dice', title: 'Bluff Dice', phase: 'lobby', group: GROUP, host: BO, isHost: false,
    accepted: [BO], canJoin: true, myTurn: false })],
  imposter: [imposter('i1')],
  unread: { [BO]: 2 },
});
const selecting = state({ chess: [chess('c', { legal: START_LEGAL, actions: ['cancel', 'resign', 'draw'] })] });
const check = state({ chess: [chess('c', { moves: ['e2e4', 'd7d5', 'f1b5'], color: 'black', check: true, legal: ['c7c6', 'b8c6'], actions: ['resign'] })] });
const promo = state({ chess: [chess('c', { moves: ['a2a4', 'h7h6', 'a4a5', 'h6h5', 'a5a6', 'h5h4', 'a6b7', 'h4h3'],
  legal: ['b7a8q', 'b7a8r', 'b7a8b', 'b7a8n'] })] });
// A fool's mate as the back end reports it: its result line, and White's
// king still in check under the banner.
const ended = state({ chess: [chess('c', { moves: ['f2f3', 'e7e5', 'g2g4', 'd8h4'], result: 'Black wins by checkmate', check: true })] });

const match = (page) => page.evaluate(() => openMatch('chess', 'c'));
const screens = [
  ['games-library-empty', state(), async () => {}],
  ['games-library-full', full, async () => {}],
  ['games-invite-sheet', full, async (page) => { await page.evaluate(() => EXT_ACTIONS['gm-chess-invite']({ dataset: { id: '00000000000000b0' } })); }],
  ['games-picker-person', full, async (page) => { await page.evaluate((id) => gameInvite(id), BO); }],
  ['games-picker-group', full, async (page) => { await page.evaluate((id) => gameInvite(id), GROUP); }],
  ['games-chess-picker', full, async (page) => { await page.evaluate(() => go('chess')); }],
  ['games-chess-selecting', selecting, async (page) => { await match(page); await page.click('.gm-sq[data-sq=e2]'); }],
  ['games-chess-check', check, match],
  ['games-chess-promotion', promo, async (page) => { await match(page); await page.click('.gm-sq[data-sq=b7]'); await page.click('.gm-sq[data-sq=a8]'); }],
  ['games-chess-ended', ended, match],
  ['games-chess-resign', selecting, async (page) => { await match(page); await page.evaluate(() => EXT_ACTIONS['gm-resign']({ dataset: { id: 'c' } })); }],
  ['games-chess-side-chat', selecting, async (page) => { await match(page); await page.click('.gm-chat-pill'); await page.waitForSelector('.gm-split #convo'); }],
];

await pictureGames(screens, 'games-shots.mjs');
