// The Games tab: the library with invitations and the player's games, the
// chess pages, and starting a game from a chat's menu. The back end owns every
// rule; this script draws the games state it answers and sends the player's
// choices back through `ext` "games".
'use strict';

var GS = {
  st: null,
  json: '',
  view: 'lib',
  kind: null,
  id: null,
  group: null,
  members: [],
  mode: 'spoken',
  category: 'Animals',
  level: 'friendly',
  sel: null,
  promo: null,
  peek: false,
  bid: null,
  clue: '',
  screen: false,
  botTimer: null
};

var CATALOGUE = [
  ['chess', 'Chess', '2 players · No clock'],
  ['imposter', 'Imposter', '3–8 players · Group game'],
  ['four', 'Four in a Row', 'Solo or 1v1 · Connect four'],
  ['reversi', 'Reversi', 'Solo or 1v1 · Flip the board'],
  ['dice', 'Bluff Dice', '3–8 players · In app or in person'],
  ['dots', 'Dots and Boxes', 'Solo or 1v1 · Claim the squares'],
  ['gomoku', 'Gomoku', 'Solo or 1v1 · Five in a row'],
  ['more', 'More games', 'Coming soon']
];
var TITLES = { four: 'Four in a Row', reversi: 'Reversi', dice: 'Bluff Dice', dots: 'Dots and Boxes',
  gomoku: 'Gomoku', chess: 'Chess', imposter: 'Imposter' };
var BOARDS = ['four', 'reversi', 'dots', 'gomoku'];
var ADDITIONS = ['dots', 'gomoku'];
var TAGLINE = { dice: 'Keep them guessing.', four: 'Four makes a winning line.', dots: 'One more line. One more box.',
  gomoku: 'Five stones. Your winning line.', reversi: 'Turn the board around.' };
var PIECE = { p: 'pawn', r: 'rook', n: 'knight', b: 'bishop', q: 'queen', k: 'king' };
var GAMES_SUB = 'A little me time. Or a friendly match.';

// ---- data ----

function gMe() {
  return GS.st ? GS.st.me : (S && S.id) || '';
}

function gName(id) {
  if (id === gMe()) return 'You';
  var p = GS.st && (GS.st.people || []).find(function (x) { return x.id === id; });
  return p ? p.name : 'Friend';
}

function gPerson(id) {
  if (id === gMe()) return Object.assign({}, (S && S.me) || {}, { id: id });
  var p = GS.st && (GS.st.people || []).find(function (x) { return x.id === id; });
  return p || { id: id, name: 'Friend', emoji: '🙂', color: 0 };
}

function gGroup(id) {
  return GS.st && (GS.st.groups || []).find(function (g) { return g.id === id || g.id === 'g:' + id; });
}

function cap(t) {
  t = String(t || '');
  return t.charAt(0).toUpperCase() + t.slice(1);
}

// ---- captions ----

function chessCaption(g) {
  if (g.phase === 'offer') {
    return g.color === 'black' ? 'Chess invitation · accept or decline' : 'Invitation sent · waiting for your friend';
  }
  if (g.phase === 'declined') return 'Invitation declined';
  if (g.phase === 'canceled') return 'Invitation canceled';
  if (g.result) return g.result;
  if (g.drawOffer === 'me') return 'Draw offered · waiting for reply';
  if (g.drawOffer === 'opponent') return 'Your friend offers a draw';
  return g.turn === g.color ? 'Your turn' : "Your friend's turn";
}

function chessDone(g) {
  return g.phase !== 'offer' && (g.phase !== 'play' || !!g.result) && !g.pending;
}

function tableWith(g) {
  if (g.group) {
    var grp = gGroup(g.group);
    return grp ? grp.name : 'Group game';
  }
  var other = (g.members || []).find(function (m) { return m !== gMe(); });
  return gName(other);
}

function tableCaption(g) {
  switch (g.phase) {
    case 'lobby': return (g.accepted || []).indexOf(gMe()) >= 0 ? 'Waiting for players' : 'Invitation · join or decline';
    case 'play': return g.myTurn ? 'Your turn' : gName(g.turn) + "'s turn";
    case 'reveal': return 'Dice revealed';
    case 'done':
      if (g.winner === 'draw') return "It's a draw";
      return g.winner === gMe() ? 'You win' : gName(g.winner) + ' wins';
    default: return 'Canceled';
  }
}

function imposterPhase(g) {
  switch (g.phase) {
    case 'lobby': return 'Waiting for players';
    case 'clues': return 'Clue round';
    case 'discussion': return 'Discuss together';
    case 'vote': return 'Voting';
    case 'guess': return 'Final guess';
    case 'done': return g.winner === 'crew' ? 'Group wins' : 'Imposter wins';
    default: return 'Canceled';
  }
}

// ---- art ----

function disc(player) {
  var fill = player === 1 ? '#0082FC' : '#FFF6E9';
  return '<svg class="gm-disc" viewBox="0 0 100 100" aria-hidden="true"><circle cx="50" cy="50" r="44" fill="' + fill +
    '" stroke="#101E34" stroke-width="6"/><circle cx="38" cy="42" r="5" fill="#101E34"/><circle cx="62" cy="42" r="5" fill="#101E34"/>' +
    '<path d="M36 60 Q50 72 64 60" fill="none" stroke="#101E34" stroke-width="5" stroke-linecap="round"/></svg>';
}

var PIPS = { 1: [4], 2: [0, 8], 3: [0, 4, 8], 4: [0, 2, 6, 8], 5: [0, 2, 4, 6, 8], 6: [0, 2, 3, 5, 6, 8] };

function die(face) {
  face = Number(face) || 0;
  if (!PIPS[face]) return '<span class="gm-die hidden" role="img" aria-label="Hidden die">?</span>';
  var dots = PIPS[face].map(function (i) {
    return '<circle cx="' + (25 + (i % 3) * 25) + '" cy="' + (25 + Math.floor(i / 3) * 25) + '" r="8" fill="#101E34"/>';
  }).join('');
  return '<svg class="gm-die" viewBox="0 0 100 100" role="img" aria-label="Die ' + face + '"><rect x="5" y="5" width="90" height="90" rx="18" fill="#FFF6E9" stroke="#101E34" stroke-width="6"/>' +
    dots + '</svg>';
}

function pieceImg(letter) {
  if (!letter) return '';
  var l = String(letter).toLowerCase();
  if (!PIECE[l]) return '';
  var white = letter !== l;
  return '<img class="gm-piece" src="assets/game/chess_' + (white ? 'w' : 'b') + '_' + l + '.webp" alt="' +
    (white ? 'White' : 'Black') + ' ' + PIECE[l] + '">';
}

// ---- layout pieces ----

function dataAttrs(data) {
  var h = '';
  Object.keys(data || {}).forEach(function (k) {
    if (data[k] !== undefined && data[k] !== null) h += ' data-' + k + '="' + esc(data[k]) + '"';
  });
  return h;
}

function head(title, back, convo, sub) {
  var h = '<div class="gm-head"><button class="gm-back" data-act="gm-nav" data-v="' + esc(back) + '" title="Back">' +
    icon('Back') + '</button><div class="gm-title"><h1>' + esc(title) + '</h1>' +
    (sub ? '<div class="gm-sub">' + esc(sub) + '</div>' : '') + '</div>';
  if (convo) {
    var n = GS.st && GS.st.unread ? Number(GS.st.unread[convo]) || 0 : 0;
    h += '<button class="gm-chat-pill' + (GS.chat === convo ? ' on' : '') + '" data-act="gm-chat" data-id="' + esc(convo) +
      '" title="Open the chat for this game">' + icon('Chat') + '<span>Chat</span>' +
      (n ? '<span class="count">' + esc(n) + '</span>' : '') + '</button>';
  }
  return h + '</div>';
}

function errLine() {
  return GS.st && GS.st.error ? '<p class="gm-error">' + esc(GS.st.error) + '</p>' : '';
}

function poster(id, title, caption, disabled, small) {
  var off = disabled || id === 'more';
  return '<button class="gm-poster' + (small ? ' small' : '') + '"' + (off ? ' disabled' : ' data-act="gm-nav" data-v="' + esc(id) + '"') +
    '><img class="gm-cover" src="assets/game/' + esc(id) + '_cover.webp" alt=""><span class="gm-ptitle">' + esc(title) +
    '</span><span class="gm-pcap">' + esc(caption) + '</span></button>';
}

function hero(kind, tagline, caption, text) {
  return '<div class="card gm-hero"><img class="gm-cover" src="assets/game/' + esc(kind) + '_cover.webp" alt="">' +
    '<div><h2>' + esc(tagline) + '</h2><div class="gm-blue">' + esc(caption) + '</div><p class="sub">' + esc(text) + '</p></div></div>';
}

function personRow(p, right, sub) {
  return '<div class="gm-person">' + avatar(p, 40) + '<div class="gm-who"><b>' + esc(p.id === gMe() ? 'You' : p.name) + '</b>' +
    (sub ? '<span>' + esc(sub) + '</span>' : '') + '</div>' + (right || '') + '</div>';
}

function rowEnd(dot, removable, kind, id) {
  return (dot ? '<span class="gm-dot"></span>' : '') + (removable
    ? '<button class="btn grey gm-remove" data-act="gm-remove" data-k="' + esc(kind) + '" data-id="' + esc(id) + '">Remove</button>'
    : icon('Chevron', 'gm-chev'));
}

function gameRow(kind, g) {
  var pic, title, line, dot, removable, extra = '';
  if (kind === 'chess') {
    pic = avatar(gPerson(g.opponent), 40);
    title = gName(g.opponent);
    line = 'Chess · ' + chessCaption(g);
    if (g.pending) extra = '<span class="gm-wait">Waiting for delivery</span>';
    dot = g.myTurn || (g.phase === 'offer' && g.color === 'black');
    removable = chessDone(g);
  } else if (kind === 'table') {
    pic = '<img class="gm-thumb" src="assets/game/' + esc(g.kind) + '_cover.webp" alt="">';
    title = g.title || TITLES[g.kind] || 'Game';
    line = tableWith(g) + ' · ' + tableCaption(g);
    dot = ((g.phase === 'play' && g.myTurn) || g.canJoin || g.canStart || g.canRoll) && !g.pending;
    removable = !!g.canRemove;
  } else {
    var grp = gGroup(g.group);
    pic = '<img class="gm-thumb" src="assets/game/imposter_cover.webp" alt="">';
    title = grp ? grp.name : 'Group game';
    line = 'Imposter · ' + (g.members || []).length + ' players · ' + imposterPhase(g);
    var acts = g.actions || [];
    dot = acts.some(function (a) { return ['cancel', 'leave', 'remove'].indexOf(a) < 0; });
    removable = acts.indexOf('remove') >= 0;
  }
  return '<div class="gm-row" role="button" tabindex="0" data-act="gm-open" data-k="' + kind + '" data-id="' + esc(g.id) + '">' +
    pic + '<div class="gm-who"><b>' + esc(title) + '</b><span>' + esc(line) + '</span>' + extra + '</div>' +
    rowEnd(dot, removable, kind, g.id) + '</div>';
}

function inviteRow(pic, title, line, decline, join) {
  return '<div class="gm-invite">' + pic + '<div class="gm-who"><b>' + esc(title) + '</b><span>' + esc(line) + '</span></div>' +
    '<button class="btn grey" ' + decline + '>Decline</button><button class="btn" ' + join.attrs + '>' + join.label + '</button></div>';
}

// ---- library ----

function invitations(st) {
  var me = st.me;
  var rows = [];
  (st.chess || []).forEach(function (g) {
    if (g.phase !== 'offer' || g.color !== 'black') return;
    rows.push(inviteRow(avatar(gPerson(g.opponent), 40), gName(g.opponent), 'Chess invitation',
      'data-act="gm-chess" data-id="' + esc(g.id) + '" data-a="decline"',
      { attrs: 'data-act="gm-chess" data-id="' + esc(g.id) + '" data-a="accept" data-open="1"', label: 'Accept' }));
  });
  (st.table || []).forEach(function (g) {
    if (g.phase !== 'lobby' || (g.accepted || []).indexOf(me) >= 0) return;
    rows.push(inviteRow('<img class="gm-thumb" src="assets/game/' + esc(g.kind) + '_cover.webp" alt="">',
      g.title || TITLES[g.kind] || 'Game', gName(g.host) + ' invites you' + (g.group ? ' · ' + tableWith(g) : ''),
      'data-act="gm-table" data-id="' + esc(g.id) + '" data-a="leave"',
      { attrs: 'data-act="gm-table" data-id="' + esc(g.id) + '" data-a="join" data-open="1"', label: 'Join' }));
  });
  (st.imposter || []).forEach(function (g) {
    if (g.phase !== 'lobby' || g.joined) return;
    var grp = gGroup(g.group);
    rows.push(inviteRow('<img class="gm-thumb" src="assets/game/imposter_cover.webp" alt="">', 'Imposter',
      gName(g.host) + ' invites you · ' + (grp ? grp.name : 'Group game'),
      'data-act="gm-imp" data-id="' + esc(g.id) + '" data-a="leave"',
      { attrs: 'data-act="gm-imp" data-id="' + esc(g.id) + '" data-a="join" data-open="1"', label: 'Join' }));
  });
  return rows;
}

// Newest first; equal times keep the state's order.
function chessNewestFirst(list) {
  return (list || []).map(function (g, i) { return [g, i]; }).sort(function (a, b) {
    return (Number(b[0].created) || 0) - (Number(a[0].created) || 0) || a[1] - b[1];
  }).map(function (p) { return p[0]; });
}

function yourGames(st) {
  var rows = chessNewestFirst(st.chess).map(function (g) { return gameRow('chess', g); });
  (st.table || []).slice().reverse().forEach(function (g) { rows.push(gameRow('table', g)); });
  (st.imposter || []).slice().reverse().forEach(function (g) { rows.push(gameRow('imposter', g)); });
  return rows;
}

function libraryPage() {
  var st = GS.st;
  var inv = invitations(st);
  var mine = yourGames(st);
  var h = '<div class="gm-screen gm-lib"><h1 class="two-tone">Games<span>' + GAMES_SUB + '</span></h1>' + errLine() +
    '<div class="gm-lib-grid"><div class="gm-posters">' +
    CATALOGUE.map(function (c) { return poster(c[0], c[1], c[2]); }).join('') + '</div><div class="gm-side">';
  if (inv.length) h += '<div class="card gm-card gm-invites"><h3>Invitations</h3>' + inv.join('') + '</div>';
  h += '<div class="card gm-card gm-mine"><h3>Your games</h3>' + (mine.length ? mine.join('')
    : '<div class="gm-empty"><img src="assets/sor/sor_party.webp" alt=""><div class="empty-title">No games yet</div>' +
      '<p class="sub">Pick a game. Play solo or invite a friend.</p></div>') + '</div>';
  return h + '</div></div></div>';
}

// ---- chess pages ----

function chessPicker() {
  var st = GS.st;
  var mine = chessNewestFirst(st.chess).map(function (g) { return gameRow('chess', g); });
  var ready = (st.people || []).filter(function (p) {
    return !p.me && p.id !== st.me && p.accepted && !p.blocked && p.gm && p.reachable;
  });
  var h = '<div class="gm-screen gm-detail">' + head('Chess', 'lib') + errLine() + '<div class="gm-cols"><div class="gm-col">' +
    hero('chess', 'Your next move.', '2 players · No clock', 'A friendly match, wherever you meet. Invite someone to play.');
  if (mine.length) h += '<div class="card gm-card"><h3>Your games</h3>' + mine.join('') + '</div>';
  h += '</div><div class="card gm-card gm-col"><h3>Choose a friend</h3>';
  h += ready.length ? ready.map(function (p) {
    return personRow(p, '<button class="btn" data-act="gm-chess-invite" data-id="' + esc(p.id) + '">Invite</button>', 'Ready to play');
  }).join('') : '<p class="sub">No game-ready contacts in range. Both of you need a Sorvane version with games and must accept each other in Chats.</p>';
  return h + '</div></div></div>';
}

function chessLive(g) {
  return g.phase === 'play' && !g.result;
}

function squareName(f, r) {
  return 'abcdefgh'.charAt(f) + (r + 1);
}

function pieceAt(g, f, r) {
  var row = g.board && g.board[7 - r];
  return (row && row[f]) || '';
}

function chessTargets(g, from) {
  var out = {};
  if (!from) return out;
  (g.legal || []).forEach(function (m) {
    if (m.slice(0, 2) === from) out[m.slice(2, 4)] = true;
  });
  return out;
}

function chessBoard(g) {
  var white = g.color !== 'black';
  var legal = g.legal || [];
  var live = legal.length > 0;
  var targets = chessTargets(g, GS.sel);
  var last = g.lastMove ? [g.lastMove.slice(0, 2), g.lastMove.slice(2, 4)] : [];
  var king = g.turn === 'white' ? 'K' : 'k';
  var h = '<div class="gm-board' + (live ? ' live' : '') + '">';
  for (var row = 0; row < 8; row++) {
    for (var col = 0; col < 8; col++) {
      var f = white ? col : 7 - col;
      var r = white ? 7 - row : row;
      var name = squareName(f, r);
      var p = pieceAt(g, f, r);
      var own = p && (white ? p !== p.toLowerCase() : p === p.toLowerCase());
      var marks = [];
      if (GS.sel === name) marks.push('sel');
      else if (last.indexOf(name) >= 0) marks.push('last');
      if (targets[name]) marks.push(p ? 'take' : 'tgt');
      if (g.check && p === king) marks.push('check');
      if ((own && live) || targets[name]) marks.push('can');
      var label = name + (p ? ', ' + (p !== p.toLowerCase() ? 'White ' : 'Black ') + PIECE[p.toLowerCase()] : '');
      h += '<button class="gm-sq' + (marks.length ? ' ' + marks.join(' ') : '') + '" data-act="gm-sq" data-sq="' + name +
        '" aria-label="' + esc(label) + '">' +
        (col === 0 ? '<span class="gm-rank">' + (r + 1) + '</span>' : '') +
        (row === 7 ? '<span class="gm-file">' + 'abcdefgh'.charAt(f) + '</span>' : '') + pieceImg(p) + '</button>';
    }
  }
  return h + '</div>';
}

function playerPanel(g, id, colour, on, taken) {
  var p = gPerson(id);
  var isWhite = colour === 'white';
  var caps = (g.captured || []).filter(function (l) {
    // The pieces this player took are the other colour's.
    return isWhite ? l === l.toLowerCase() : l !== l.toLowerCase();
  });
  var mid = caps.length ? '<span class="gm-caps">' + caps.map(pieceImg).join('') + '</span>'
    : on ? '<span class="gm-blue">To move</span>' : '<span class="sub">No captures yet</span>';
  return '<div class="gm-player' + (on ? ' on' : '') + '">' + avatar(p, 40) + '<div class="gm-who"><b>' +
    esc(id === gMe() ? 'You' : p.name) + '</b>' + mid + '</div><span class="gm-chip">' + pieceImg(isWhite ? 'K' : 'k') +
    (isWhite ? 'White' : 'Black') + '</span></div>';
}

function chessButtons(g) {
  var acts = g.actions || [];
  var id = esc(g.id);
  var b = function (cls, a, label, dis) {
    return '<button class="btn ' + cls + '" data-act="gm-chess" data-id="' + id + '" data-a="' + a + '"' + (dis ? ' disabled' : '') + '>' + label + '</button>';
  };
  if (g.phase === 'offer' && g.color === 'black') return b('grey', 'decline', 'Decline') + b('', 'accept', 'Accept');
  if (g.phase === 'offer') return b('grey', 'cancel', 'Cancel invitation', acts.indexOf('cancel') < 0);
  if (chessLive(g)) {
    var h = '';
    if (g.drawOffer === 'opponent') h += b('grey', 'drawno', 'Keep playing') + b('', 'drawyes', 'Accept draw');
    else if (acts.indexOf('draw') >= 0) h += b('grey', 'draw', 'Offer draw');
    if (g.canClaim) h += b('grey', 'claim', 'Claim draw');
    return h + '<button class="btn outline-red" data-act="gm-resign" data-id="' + id + '"' +
      (acts.indexOf('resign') < 0 ? ' disabled' : '') + '>Resign game</button>';
  }
  if (chessDone(g)) {
    return '<button class="btn grey" data-act="gm-remove" data-k="chess" data-id="' + id + '">Remove finished game</button>' +
      '<button class="btn" data-act="gm-chess-invite" data-id="' + esc(g.opponent) + '">New game</button>';
  }
  return '';
}

function moveList(g) {
  var moves = g.moves || [];
  if (!moves.length) return '';
  var h = '<div class="card gm-card gm-moves"><div class="gm-moves-head"><h3>Moves</h3><span class="sub">' + moves.length + ' played</span></div>';
  for (var i = 0; i < moves.length; i += 2) {
    h += '<div class="gm-mrow"><span>' + (i / 2 + 1) + '.</span><span class="gm-mv">' + esc(moves[i]) + '</span><span class="gm-mv' +
      (moves[i + 1] === undefined ? ' none' : '') + '">' + esc(moves[i + 1] || '') + '</span></div>';
  }
  return h + '</div>';
}

function chessMatch(g) {
  var live = chessLive(g);
  var mine = g.color === 'black' ? 'black' : 'white';
  var theirs = mine === 'white' ? 'black' : 'white';
  var myMove = g.turn === mine;
  var second = g.waiting || g.pending ? 'Waiting for delivery'
    : g.check && live ? '<span class="gm-red">Check · protect your king</span>'
      : (g.legal || []).length ? 'Click a piece to see its possible moves' : '2 players · No clock';
  var status = '<div class="gm-status' + (g.result ? ' ended' : '') + '"><b>' + esc(chessCaption(g)) + '</b><span>' +
    (second.charAt(0) === '<' ? second : esc(second)) + '</span></div>';
  var board = '<div class="card gm-board-card' + (g.result ? ' ended' : '') + '">' +
    (g.result ? '<div class="gm-banner">' + esc(g.result) + '</div>' : '') + chessBoard(g) + '</div>';
  var panel = '<div class="gm-panel">' + playerPanel(g, g.opponent, theirs, live && !myMove) +
    playerPanel(g, gMe(), mine, live && myMove) + status + '<div class="gm-buttons">' + chessButtons(g) + '</div>' + moveList(g) + '</div>';
  return '<div class="gm-screen gm-match">' + head('Chess', 'chess', g.opponent, 'with ' + gName(g.opponent)) + errLine() +
    '<div class="gm-play">' + board + panel + '</div></div>';
}

function openGame() {
  if (GS.view !== 'match' || !GS.st) return null;
  var list = GS.st[GS.kind] || [];
  return list.find(function (g) { return g.id === GS.id; }) || null;
}

// Until the table and imposter screens are built, their pages show their heading.
function stubPage(title, back, convo) {
  return '<div class="gm-screen gm-detail">' + head(title, back, convo) + errLine() + '</div>';
}

function pageFor() {
  var v = GS.view;
  if (v === 'chess') return chessPicker();
  if (v === 'imposter') return stubPage('Imposter', 'lib');
  if (v.indexOf('kind:') === 0) return stubPage(TITLES[v.slice(5)] || 'Game', 'lib');
  if (v.indexOf('solo:') === 0) return stubPage(TITLES[v.slice(5)] || 'Game', 'kind:' + v.slice(5));
  if (v === 'match') {
    var g = openGame();
    if (!g) {
      GS.view = 'lib';
      closeSideChat();
      return libraryPage();
    }
    if (GS.kind === 'chess') return chessMatch(g);
    if (GS.kind === 'table') return stubPage(g.title || TITLES[g.kind] || 'Game', 'kind:' + g.kind, g.group || null);
    return stubPage('Imposter', 'imposter', g.group || null);
  }
  GS.view = 'lib';
  return libraryPage();
}

// ---- flow ----

async function loadGames() {
  var st;
  try {
    st = await ext('games', 'state');
  } catch (e) {
    console.error('games state:', e);
    return;
  }
  var text = JSON.stringify(st);
  if (text === GS.json) return;
  GS.st = st;
  GS.json = text;
  if (ui.tab === 'games') drawGames();
}

function sideChatShown() {
  return !!GS.chat && GS.view === 'match' && ui.chat === GS.chat;
}

function drawGames() {
  if (ui.tab !== 'games' || !$('#main')) return;
  if (!GS.st) {
    MAIN.html = '<div class="gm-screen"><h1 class="two-tone">Games<span>' + GAMES_SUB + '</span></h1></div>';
    return;
  }
  var field = $('#gm-clue');
  var caret = field && document.activeElement === field ? [field.selectionStart, field.selectionEnd] : null;
  var page = pageFor();
  if (sideChatShown()) {
    var keep = keepComposer();
    keepPane();
    MAIN.html = '<div class="gm-split">' + page + '<section class="convo-panel gm-side-chat" id="convo"></section></div>';
    renderConvo(keep);
  } else {
    MAIN.html = page;
  }
  field = $('#gm-clue');
  if (caret && field) {
    field.focus();
    field.setSelectionRange(caret[0], caret[1]);
  }
}

function gamesScreen(on) {
  if (GS.screen === on) return;
  GS.screen = on;
  ext('games', 'screen', { on: on }).catch(function () {});
}

function gamesPage() {
  gamesScreen(true);
  drawGames();
  return loadGames();
}

function closeSideChat() {
  if (!GS.chat) return;
  GS.chat = null;
  ui.chat = null;
  call('open_chat', { id: null });
}

function go(view, extra) {
  if (GS.view === 'match' && view !== 'match') closeSideChat();
  GS.view = view;
  GS.sel = null;
  GS.promo = null;
  GS.peek = false;
  GS.clue = '';
  Object.assign(GS, extra || {});
  drawGames();
}

function openMatch(kind, id) {
  go('match', { kind: kind, id: id });
}

async function gameAct(action, args) {
  var answer;
  try {
    answer = await ext('games', action, args || {});
  } catch (e) {
    toast(typeof e === 'string' ? e : (e && e.message) || String(e));
    await loadGames();
    return null;
  }
  await loadGames();
  return answer === null || answer === undefined ? {} : answer;
}

function gConfirm(title, text, action, label, data) {
  var blue = action === 'gm-chess-invite-now' || action === 'gm-vote-now';
  var sh = $('#sheet');
  sh.innerHTML = '<div class="card sheet-card confirm gm-confirm"><h3>' + esc(title) + '</h3><p class="sub">' + esc(text) + '</p>' +
    '<div class="confirm-buttons"><button class="btn grey" data-act="close-sheet">Keep playing</button>' +
    '<button class="btn' + (blue ? '' : ' red') + '" data-act="' + esc(action) + '"' + dataAttrs(data) + '>' + esc(label) + '</button></div></div>';
  sh.hidden = false;
}

function navTo(v) {
  if (v.indexOf('solo:') === 0 && GS.st) {
    var m = (GS.st.solo || []).find(function (s) { return s.kind === v.slice(5); });
    if (m) GS.level = m.level;
  }
  if (BOARDS.indexOf(v) >= 0 || v === 'dice') v = 'kind:' + v;
  var keepGroup = GS.fixedGroup && (v === 'imposter' || v === 'kind:dice');
  if (keepGroup) go(v);
  else go(v, { group: null, members: [gMe()], fixedGroup: false, mode: 'spoken' });
}

// ---- chess clicks ----

function promoSheet(g, moves) {
  var white = g.color !== 'black';
  var sh = $('#sheet');
  sh.innerHTML = '<div class="card sheet-card gm-promo-sheet"><h3>Promote pawn</h3><div class="gm-promos">' +
    moves.map(function (m) {
      var l = m.charAt(4);
      return '<button class="gm-promo" data-act="gm-promo" data-m="' + esc(m) + '">' + pieceImg(white ? l.toUpperCase() : l) +
        '<span>' + cap(PIECE[l] || l) + '</span></button>';
    }).join('') + '</div><button class="btn grey" data-act="close-sheet">Cancel</button></div>';
  sh.hidden = false;
}

function squareClick(sq) {
  var g = openGame();
  if (!g || GS.kind !== 'chess') return null;
  var legal = g.legal || [];
  if (!legal.length) return null;
  var cands = GS.sel ? legal.filter(function (m) { return m.slice(0, 2) === GS.sel && m.slice(2, 4) === sq; }) : [];
  if (cands.length > 1) {
    GS.promo = cands;
    promoSheet(g, cands);
    return null;
  }
  if (cands.length === 1) {
    GS.sel = null;
    drawGames();
    return gameAct('chess', { id: g.id, action: 'move', move: cands[0] });
  }
  var starts = legal.some(function (m) { return m.slice(0, 2) === sq; });
  GS.sel = starts && GS.sel !== sq ? sq : null;
  drawGames();
  return null;
}

// ---- starting a game from a chat's menu ----

function boardReady(p, kind) {
  return !!p.accepted && p.id !== gMe() && !p.me && !p.blocked && !!p.gt &&
    (ADDITIONS.indexOf(kind) < 0 || !!p.gx) && !!p.reachable;
}

async function gameInvite(convo) {
  await loadGames();
  ui.tab = 'games';
  GS.chat = null;
  ui.chat = null;
  call('open_chat', { id: null });
  var sh = $('#sheet');
  var h;
  if (isGroup(convo)) {
    var kinds = [['imposter', '3–8 players'], ['dice', '3–8 players']].concat(BOARDS.map(function (k) { return [k, 'Pick one friend']; }));
    h = '<div class="card sheet-card wide gm-start"><button class="ib gm-close" data-act="close-sheet" title="Close">' + icon('Close') +
      '</button><h3>Start a group game</h3><p class="sub">Everyone plays on their own device.</p><div class="gm-small">' +
      kinds.map(function (k) {
        return '<button class="gm-poster small" data-act="gm-start-group" data-k="' + k[0] + '" data-id="' + esc(convo) + '">' +
          '<img class="gm-cover" src="assets/game/' + k[0] + '_cover.webp" alt=""><span class="gm-ptitle">' + esc(TITLES[k[0]]) +
          '</span><span class="gm-pcap">' + esc(k[1]) + '</span></button>';
      }).join('') + '</div></div>';
  } else {
    var p = (GS.st && (GS.st.people || []).find(function (x) { return x.id === convo; })) ||
      { id: convo, name: 'them' };
    var chessOk = !!p.accepted && !p.blocked && !!p.gm;
    var any = chessOk;
    var small = function (kind, caption, ok) {
      return '<button class="gm-poster small"' + (ok ? ' data-act="gm-start-1v1" data-k="' + kind + '" data-id="' + esc(p.id) + '"' : ' disabled') +
        '><img class="gm-cover" src="assets/game/' + kind + '_cover.webp" alt=""><span class="gm-ptitle">' + esc(TITLES[kind]) +
        '</span><span class="gm-pcap">' + esc(caption) + '</span></button>';
    };
    var posters = small('chess', 'You play White', chessOk);
    BOARDS.forEach(function (k) {
      var ok = boardReady(p, k);
      any = any || ok;
      posters += small(k, 'You play Blue', ok);
    });
    h = '<div class="card sheet-card wide gm-start"><button class="ib gm-close" data-act="close-sheet" title="Close">' + icon('Close') +
      '</button><h3>Play with ' + esc(p.name) + '</h3><p class="sub">' +
      (p.reachable ? 'They get an invitation to accept or decline.' : 'They need to be in range to get the invitation.') +
      '</p><div class="gm-small">' + posters + '</div>' +
      (any ? '' : '<p class="sub">Both of you need a Sorvane version with games and must accept each other in Chats.</p>') + '</div>';
  }
  sh.innerHTML = h;
  sh.hidden = false;
  render();
}

// ---- click actions ----

function openNew(answer, kind) {
  if (answer && answer.id) openMatch(kind, answer.id);
}

Object.assign(EXT_ACTIONS, {
  'gm-nav': function (el) { navTo(el.dataset.v || 'lib'); },
  'gm-open': function (el, ev) {
    if (ev && ev.target && ev.target.closest && ev.target.closest('[data-act="gm-remove"]')) return;
    openMatch(el.dataset.k, el.dataset.id);
  },
  'gm-chat': async function (el) {
    var id = el.dataset.id;
    if (GS.chat === id) {
      closeSideChat();
      drawGames();
      return;
    }
    GS.chat = id;
    ui.chat = id;
    ui.reply = null;
    ui.editing = null;
    ui.stickers = false;
    chatView = await call('chat', { id: id });
    await call('open_chat', { id: id });
    drawGames();
    var ta = $('#compose');
    if (ta) ta.focus();
  },
  'gm-chess-invite': function (el) {
    gConfirm('Invite to chess?', 'You play White and move first. Your friend can accept or decline.',
      'gm-chess-invite-now', 'Send invitation', { id: el.dataset.id });
  },
  'gm-chess-invite-now': async function (el) {
    closeSheet();
    openNew(await gameAct('chess-invite', { peer: el.dataset.id }), 'chess');
  },
  'gm-chess': async function (el) {
    var id = el.dataset.id;
    var r = await gameAct('chess', { id: id, action: el.dataset.a });
    if (r && el.dataset.open) openMatch('chess', id);
  },
  'gm-table': async function (el) {
    var id = el.dataset.id;
    var r = await gameAct('table', { id: id, action: el.dataset.a });
    if (r && el.dataset.open) openMatch('table', id);
  },
  'gm-imp': async function (el) {
    var id = el.dataset.id;
    var r = await gameAct('imposter', { id: id, action: el.dataset.a });
    if (r && el.dataset.open) openMatch('imposter', id);
  },
  'gm-sq': function (el) { return squareClick(el.dataset.sq); },
  'gm-promo': function (el) {
    var g = openGame();
    closeSheet();
    GS.sel = null;
    GS.promo = null;
    drawGames();
    if (g) return gameAct('chess', { id: g.id, action: 'move', move: el.dataset.m });
    return null;
  },
  'gm-resign': function (el) {
    gConfirm('Resign this game?', 'Your friend wins. You can invite them to a new game afterward.', 'gm-resign-now', 'Resign',
      { id: el.dataset.id });
  },
  'gm-resign-now': function (el) {
    closeSheet();
    return gameAct('chess', { id: el.dataset.id, action: 'resign' });
  },
  'gm-remove': async function (el, ev) {
    if (ev) ev.stopPropagation();
    var kind = el.dataset.k;
    var id = el.dataset.id;
    var shown = GS.view === 'match' && GS.kind === kind && GS.id === id;
    var r = await gameAct('remove', { kind: kind, id: id });
    if (r && shown) navTo(kind === 'chess' ? 'chess' : kind === 'imposter' ? 'imposter' : 'lib');
  },
  'gm-start-1v1': async function (el) {
    closeSheet();
    var kind = el.dataset.k;
    var id = el.dataset.id;
    if (kind === 'chess') {
      var r = await gameAct('chess-invite', { peer: id });
      if (r && r.id) openMatch('chess', r.id);
      else navTo('chess');
    } else {
      var t = await gameAct('table-invite', { kind: kind, group: '', members: [id], mode: 'app' });
      if (t && t.id) openMatch('table', t.id);
      else navTo('kind:' + kind);
    }
  },
  'gm-start-group': function (el) {
    closeSheet();
    var kind = el.dataset.k;
    go(kind === 'imposter' ? 'imposter' : 'kind:' + kind,
      { group: el.dataset.id, members: [gMe()], fixedGroup: true, mode: 'spoken' });
  }
});

// The Games screen flag goes off with the first click that leaves the tab,
// seen before the click's own action switches anything.
document.addEventListener('click', function (ev) {
  var el = ev.target && ev.target.closest ? ev.target.closest('[data-act]') : null;
  if (!el) return;
  var act = el.dataset.act;
  if ((act === 'tab' && el.dataset.tab !== 'games') || act === 'open') {
    gamesScreen(false);
  }
}, true);

document.addEventListener('keydown', function (ev) {
  if (ev.key !== 'Escape' || ui.tab !== 'games' || !GS.sel) return;
  var sh = $('#sheet');
  if (sh && !sh.hidden) return;
  GS.sel = null;
  drawGames();
});

window.gamesPage = gamesPage;
window.gameInvite = gameInvite;
