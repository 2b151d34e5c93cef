// The games screens compared with their references (pictures.mjs), from
// the stand-in games module with the states of games-data.mjs: 1120x760 (the
// chess game with its chat also 760x700), light and dark.
import { pictureGames } from './games-pictures.mjs';
import { ME, BO, GROUP, state, chess, table, imposter, START_LEGAL } from './games-data.mjs';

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
// The chat with Bo beside the game, as the back end answers it: Bo's name and
// face, a few lines and a file each way, both arrived.
const CHAT_AT = Date.UTC(2026, 5, 12, 15, 20);
const file = (fid, name, size) => JSON.stringify({ fid, name, mime: 'application/pdf', size, sha: '0'.repeat(64), n: 4 });
const BO_CHAT = {
  id: BO, peer: { id: BO, name: 'Bo', emoji: '🐼', color: 2, status: '', gender: '', interests: [], accepted: true, blocked: false,
    verified: false, timer: 0, pinned: false, archived: false, first_seen: 1, last_seen: 1 },
  reachable: true, hops: 1, request: false, safety: [], typing: false, group: null, names: { [ME]: 'You', [BO]: '🐼 Bo' },
  messages: [
    ['m1', BO, 'text', 'Rematch? I have been reading up on openings'],
    ['m2', BO, 'file', file('bofile0001', 'Openings for beginners.pdf', 1843200)],
    ['m3', ME, 'text', 'You are on. Here is the one I lost to last week'],
    ['m4', ME, 'file', file('mefile0001', 'Last week, move by move.pdf', 24576)],
  ].map(([id, sender, kind, body], i) => ({ id, convo: BO, sender, kind, body, ts: CHAT_AT + i * 60000, status: sender === ME ? 3 : 0,
    mine: sender === ME, expires: 0, reactions: {}, reply_to: null, quote: null, quote_author: null, edited: false })),
};
const sideChat = async (page) => {
  await page.evaluate((v) => {
    const h = window.__host;
    h.chat = (id) => JSON.parse(JSON.stringify(id === v.id ? v : { id, peer: null, reachable: false, hops: null, request: false,
      safety: [], messages: [], names: {}, typing: false, group: null }));
    h.snap.ext.media = { progress: {}, done: ['bofile0001', 'mefile0001'], gone: [] };
    S.ext.media = h.snap.ext.media;
  }, BO_CHAT);
  await page.evaluate(() => openMatch('chess', 'c'));
  await page.click('.gm-chat-pill');
  await page.waitForSelector('.gm-split #convo .file-box');
};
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
  ['games-chess-side-chat', selecting, sideChat],
  ['games-chess-side-chat-narrow', selecting, sideChat, [760, 700]],
];

await pictureGames(screens, 'games-shots.mjs');
