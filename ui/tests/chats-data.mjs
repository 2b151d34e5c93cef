// Made-up conversations for the chat list and conversation suites: fixed
// times around NOW (read in UTC), one long chat over three days, a group, a
// request and posts in the Here room.
import { snapshot } from './harness.mjs';

export const NOW = Date.UTC(2026, 2, 14, 15, 0, 0);
export const ME = snapshot().id;
export const MIN = 60000;
export const DAY = 24 * 60 * MIN;

export const PEOPLE = {
  bea: { id: 'b0b0b0b0b0b0b0b0', name: 'Bea', emoji: '🐼', color: 2 },
  cyd: { id: 'c0c0c0c0c0c0c0c0', name: 'Cyd', emoji: '🐙', color: 4 },
  dev: { id: 'd0d0d0d0d0d0d0d0', name: 'Dev <b>', emoji: '🚀', color: 6 },
  eli: { id: 'e0e0e0e0e0e0e0e0', name: 'Eli', emoji: '🌙', color: 3 },
};
export const GROUP = 'g:00112233445566aa';

export function peer(p, over = {}) {
  return { status: '', gender: '', interests: [], accepted: true, blocked: false, verified: false, timer: 0,
    pinned: false, archived: false, first_seen: 1, last_seen: 1, ...p, ...over };
}

export function row(id, over = {}) {
  return { id, name: id, emoji: '🙂', color: 0, reachable: false, request: false, pinned: false, archived: false,
    group: id.startsWith('g:'), snippet: '', ts: NOW - 5 * MIN, unread: 0, mine: false, status: 0, ...over };
}

export function msg(id, sender, ts, over = {}) {
  return { id, convo: '', sender, kind: 'text', body: `message ${id}`, ts, status: sender === ME ? 2 : 0,
    mine: sender === ME, expires: 0, reactions: {}, reply_to: null, quote: null, quote_author: null, edited: false, ...over };
}

export function view(id, messages, over = {}) {
  return { id, peer: null, reachable: false, hops: null, request: false, safety: [],
    messages: messages.map((m) => ({ ...m, convo: id })), names: { [ME]: 'You' }, typing: false, group: null, ...over };
}

// The long chat with Bea: 420 messages, the newest 400 of which the view
// holds, over three days, with the kinds and decorations a real chat has.
export function longChat() {
  const b = PEOPLE.bea.id;
  const list = [];
  const start = NOW - 420 * 9 * MIN - 10 * MIN;
  for (let i = 0; i < 420; i++) {
    const who = i % 3 === 0 ? ME : b;
    list.push(msg(`L${i}`, who, start + i * 9 * MIN, { body: `Line ${i} from ${who === ME ? 'me' : 'Bea'}` }));
  }
  const at = (i) => list[i];
  at(405).reply_to = 'L404';
  at(405).quote = 'Line 404 from Bea';
  at(405).quote_author = b;
  at(404).reactions = { [ME]: '❤️', [b]: '❤️' };
  at(403).reactions = { [b]: '👍' };
  Object.assign(at(406), { kind: 'poll', body: JSON.stringify({ q: 'Lunch where?', o: ['Noodles', 'Tacos', 'Salad'] }),
    reactions: { [ME]: 'v:1', [b]: 'v:0', c0c0c0c0c0c0c0c0: 'v:0' } });
  Object.assign(at(407), { kind: 'sticker', body: 'sor:hi@ff7a59\t👋' });
  Object.assign(at(408), { kind: 'sticker', body: 'sor:dance\t💃' });
  Object.assign(at(409), { edited: true, body: 'Edited line' });
  Object.assign(at(410), { kind: 'deleted', body: '' });
  Object.assign(at(411), { kind: 'deleted', body: '' });
  Object.assign(at(412), { kind: 'voice', body: JSON.stringify({ dur: 65000 }) });
  Object.assign(at(413), { kind: 'image', body: 'not json' });
  Object.assign(at(414), { kind: 'file', body: JSON.stringify({ name: 'plan.pdf' }) });
  Object.assign(at(415), { kind: 'wave', body: '👋' });
  return view(b, list.slice(-400), { peer: peer(PEOPLE.bea, { verified: true }), reachable: true, hops: 1,
    names: { [ME]: 'You', [b]: '🐼 Bea' } });
}

export function groupChat(over = {}) {
  const members = [peer({ id: ME, name: 'You', emoji: '🦊', color: 1 }), peer(PEOPLE.bea), peer(PEOPLE.cyd), peer(PEOPLE.dev)];
  const messages = [
    msg('G1', ME, NOW - 30 * MIN, { kind: 'sys', body: 'You created the group', status: 11 }),
    msg('G2', PEOPLE.bea.id, NOW - 20 * MIN, { body: 'Hi all' }),
    msg('G3', PEOPLE.bea.id, NOW - 19 * MIN, { body: 'Picnic at noon?' }),
    msg('G4', PEOPLE.cyd.id, NOW - 18 * MIN, { body: 'Yes!' }),
    msg('G5', 'f0f0f0f0f0f0f0f0', NOW - 17 * MIN, { body: 'Who am I' }),
    msg('G6', ME, NOW - 10 * MIN, { body: 'Bringing cake' }),
  ];
  return view(GROUP, messages, { peer: peer({ id: GROUP, name: 'Picnic <crew>', emoji: '🍕', color: -16744193 }),
    reachable: true, names: { [ME]: 'You', [PEOPLE.bea.id]: '🐼 Bea', [PEOPLE.cyd.id]: '🐙 Cyd' },
    group: { admin: ME, active: true, members, reachable: 2 }, ...over });
}

export function requestChat() {
  const d = PEOPLE.dev.id;
  return view(d, [msg('R1', d, NOW - 3 * MIN, { body: 'Hey, saw you at the cafe' })], {
    peer: peer(PEOPLE.dev, { accepted: false }), request: true, reachable: false, names: { [ME]: 'You', [d]: '🚀 Dev <b>' } });
}

export function roomChat() {
  const posts = [
    msg('H1', PEOPLE.bea.id, NOW - 40 * MIN, { kind: 'room', body: 'Anyone got a charger?' }),
    msg('H2', PEOPLE.cyd.id, NOW - 30 * MIN, { kind: 'room', body: 'Table by the window has one' }),
    msg('H3', ME, NOW - 5 * MIN, { kind: 'room', body: 'Thanks!' }),
  ];
  return view('#here', posts, { reachable: true, names: { [ME]: 'You', [PEOPLE.bea.id]: '🐼 Bea', [PEOPLE.cyd.id]: '🐙 Cyd' } });
}

export function chatRows() {
  return [
    row('#here', { name: 'Here', emoji: '📍', unread: 1 }),
    row(PEOPLE.bea.id, { ...PEOPLE.bea, reachable: true, pinned: true, snippet: 'You: Line 419 from Bea', mine: true, status: 3, unread: 0 }),
    row(PEOPLE.dev.id, { ...PEOPLE.dev, request: true, snippet: 'Hey, saw you at the cafe', unread: 1 }),
    row(GROUP, { name: 'Picnic <crew>', emoji: '🍕', color: -16744193, reachable: true, snippet: 'You: Bringing cake', mine: true, status: 1, unread: 2 }),
    row(PEOPLE.cyd.id, { ...PEOPLE.cyd, snippet: 'See you', ts: NOW - DAY, unread: 3 }),
    row(PEOPLE.eli.id, { ...PEOPLE.eli, archived: true, snippet: 'old news', ts: NOW - 5 * DAY, unread: 2 }),
  ];
}

// Installs answers for every conversation above into the page's stand-in.
export function chatsFor(page, extra = {}) {
  const views = { [PEOPLE.bea.id]: longChat(), [GROUP]: groupChat(), [PEOPLE.dev.id]: requestChat(), '#here': roomChat(), ...extra };
  return page.evaluate((vs) => {
    window.__views = vs;
    window.__host.chat = (id) => JSON.parse(JSON.stringify(vs[id] || { id, peer: null, reachable: false, hops: null, request: false,
      safety: [], messages: [], names: {}, typing: false, group: null }));
    window.__host.answers.typing = () => null;
    window.__host.answers.react = () => null;
    window.__host.answers.accept = () => null;
    window.__host.answers.wave = () => null;
  }, views);
}
