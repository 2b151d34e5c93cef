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
    // Games with one friend read alike once over: when each began and how
    // long it ran tell them apart.
    var started = Number(g.created) || 0;
    var played = (g.moves || []).length;
    if (started > 0 || played) {
      extra += '<span class="gm-meta">' + [started > 0 ? 'Started ' + when(started) : '',
        played ? played + (played === 1 ? ' move' : ' moves') : ''].filter(Boolean).join(' · ') + '</span>';
    }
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
  // The row's button and its Remove button sit side by side, never one in the other.
  return '<div class="gm-row" data-k="' + kind + '" data-id="' + esc(g.id) + '">' +
    '<div class="gm-row-open" role="button" tabindex="0" data-act="gm-open" data-k="' + kind + '" data-id="' + esc(g.id) + '">' +
    pic + '<div class="gm-who"><b>' + esc(title) + '</b><span>' + esc(line) + '</span>' + extra + '</div></div>' +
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

// An invitation still open between me and this friend, either way: the back
// end takes no second one, so the pickers lead to it instead.
function openChessOffer(pid) {
  return ((GS.st && GS.st.chess) || []).find(function (g) { return g.phase === 'offer' && g.opponent === pid; }) || null;
}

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
    var offer = openChessOffer(p.id);
    if (offer) {
      var theirs = offer.color === 'black';
      return personRow(p, '<button class="btn grey" data-act="gm-open" data-k="chess" data-id="' + esc(offer.id) + '">' +
        'See invitation</button>', theirs ? 'Invited you to play' : 'Invitation sent · waiting');
    }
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
    : g.check && live && myMove ? '<span class="gm-red">Check · protect your king</span>'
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

// ---- table games: shared pieces ----

var RULES = {
  dots: 'Join two neighboring dots. Close the fourth side of a box to claim it and take another turn. One line can ' +
    'claim two boxes. Most boxes wins after all 16 are claimed. Blue starts.',
  gomoku: 'Take turns placing a stone on an empty square. Make five or more in a row across, down or diagonally. This ' +
    'compact freestyle game uses a 9 × 9 board, with no forbidden moves or opening restrictions. Blue starts.',
  four: 'Drop a counter into a column. Connect four across, down or diagonally to win. Blue moves first.',
  reversi: 'Place a disc to trap cream or blue discs between your own. All trapped lines flip. Turns pass automatically ' +
    'if there is no legal move. Most discs wins when neither player can move.',
  dice: 'Each player starts with five private dice. Bid how many dice of a face exist across all players. Raise the ' +
    'quantity, or keep it and raise the face. On your turn, call a bluff instead. If at least that many exist, the ' +
    'challenger loses one die; otherwise the bidder loses one. No wild faces. The loser starts next, or the next ' +
    'player if eliminated. Last player with dice wins.'
};
var HINTS = { dots: 'Click a line between two dots.', gomoku: 'Click an empty square to place your stone.',
  four: 'Click a column to drop your counter.', reversi: 'Click a blue dot to flip the discs.' };
var NOT_READY = 'Needs a Sorvane version with games and a connection';

function hasId(list, id) {
  return (list || []).indexOf(id) >= 0;
}

function num(v, dflt) {
  var n = Number(v);
  return isFinite(n) ? n : dflt;
}

// Ready for a table kind: someone else, not blocked, with the table tag (and
// the additions tag for the newer boards), in reach now.
function ready(p, kind) {
  return !!p && p.id !== gMe() && !p.me && !p.blocked && !!p.gt && (ADDITIONS.indexOf(kind) < 0 || !!p.gx) && !!p.reachable;
}

function imposterReady(p) {
  return !!p && p.id !== gMe() && !p.me && !p.blocked && !!p.gi && !!p.reachable;
}

function groupConvo(id) {
  if (!id) return null;
  var g = gGroup(id);
  if (g) return g.id;
  return isGroup(id) ? id : 'g:' + id;
}

function tableConvo(g) {
  if (g.group) return groupConvo(g.group);
  return (g.members || []).find(function (m) { return m !== gMe(); }) || null;
}

function tableHint(kind, enabled, winner) {
  if (winner >= 0) return '';
  if (!enabled) return 'Waiting for the next move.';
  return HINTS[kind] || '';
}

function scoreLine(kind, s1, s2) {
  switch (kind) {
    case 'dots': return 'Blue ' + s1 + ' · Cream ' + s2 + ' · 16 boxes';
    case 'reversi': return 'Blue ' + s1 + ' · Cream ' + s2;
    case 'gomoku': return '9 × 9 · five or more in a row';
    case 'four': return '7 × 6 · four in a row';
    default: return '';
  }
}

function howTo(rules) {
  return '<div class="card gm-card gm-rules"><h3>How to play</h3><p>' + esc(rules) + '</p></div>';
}

function statusBox(title, line, ended) {
  return '<div class="gm-status' + (ended ? ' ended' : '') + '"><b>' + esc(title) + '</b>' +
    (line ? '<span>' + esc(line) + '</span>' : '') + '</div>';
}

// The lobby of a table or Imposter game. `o`: join (offer Join), host (show
// Start), canStart, busy (a command of ours still travels), startLabel.
function lobbyCard(g, act, o) {
  var acc = g.accepted || [];
  var mem = g.members || [];
  var id = esc(g.id);
  var h = '<div class="card gm-lobby"><h3>The gang\'s almost here</h3><div class="gm-blue gm-count">' + acc.length + '/' +
    mem.length + ' joined</div><div class="gm-lobby-rows">' + mem.map(function (m) {
    var joined = hasId(acc, m);
    return personRow(gPerson(m), '<span class="gm-note' + (joined ? ' gm-blue' : '') + '">' + (joined ? 'Joined' : 'Invited') + '</span>');
  }).join('') + '</div><p class="sub">Everyone joins before the host starts.</p><div class="gm-buttons">';
  if (o.join) h += '<button class="btn" data-act="' + act + '" data-id="' + id + '" data-a="join"' + (o.busy ? ' disabled' : '') + '>Join game</button>';
  if (o.host) {
    h += '<button class="btn" data-act="' + act + '" data-id="' + id + '" data-a="start"' + (o.canStart && !o.busy ? '' : ' disabled') + '>' +
      esc(o.startLabel || 'Start game') + '</button>';
  }
  return h + '</div></div>';
}

function tableLobby(g) {
  return lobbyCard(g, 'gm-table', { join: !!g.canJoin, host: !!g.isHost && g.phase === 'lobby', canStart: !!g.canStart, busy: !!g.pending });
}

function leaveButton(g) {
  var id = esc(g.id);
  if (g.canRemove) return '<button class="btn grey" data-act="gm-remove" data-k="table" data-id="' + id + '">Remove finished game</button>';
  var label = g.phase === 'lobby' && !hasId(g.accepted, gMe()) ? 'Decline invitation' : 'Leave game';
  return '<button class="btn red" data-act="gm-leave" data-k="table" data-id="' + id + '"' + (g.pending ? ' disabled' : '') + '>' + label + '</button>';
}

// ---- boards ----

function tableBoard(b, enabled) {
  var legal = enabled ? (b.legal || []) : [];
  return b.kind === 'dots' ? dotsBoard(b, legal) : gridBoard(b, legal);
}

function dotsBoard(b, legal) {
  var cells = b.cells || [];
  var h = '<svg class="gm-dots" viewBox="0 0 100 100" role="group" aria-label="Dots and Boxes board">';
  for (var i = 0; i < 16; i++) {
    var o = cells[40 + i];
    if (o !== 1 && o !== 2) continue;
    var x = 10 + (i % 4) * 20 + 2.2;
    var y = 10 + Math.floor(i / 4) * 20 + 2.2;
    h += '<g class="gm-box p' + o + '"><rect x="' + x + '" y="' + y + '" width="15.6" height="15.6" rx="2.5"/><text x="' + (x + 7.8) +
      '" y="' + (y + 7.8) + '">' + (o === 1 ? 'B' : 'C') + '</text></g>';
  }
  for (var e = 0; e < 40; e++) {
    var r, c, x2, y2;
    if (e < 20) {
      r = Math.floor(e / 4);
      c = e % 4;
    } else {
      r = Math.floor((e - 20) / 5);
      c = (e - 20) % 5;
    }
    var x1 = 10 + c * 20;
    var y1 = 10 + r * 20;
    if (e < 20) { x2 = x1 + 20; y2 = y1; } else { x2 = x1; y2 = y1 + 20; }
    var owner = cells[e];
    var can = legal.indexOf(e) >= 0;
    var line = ' x1="' + x1 + '" y1="' + y1 + '" x2="' + x2 + '" y2="' + y2 + '"';
    h += '<g class="gm-edge' + (owner === 1 || owner === 2 ? ' p' + owner : owner ? ' drawn' : '') + (can ? ' can' : '') + '"' +
      (can ? ' data-act="gm-move" data-at="' + e + '" role="button" aria-label="Line ' + e + '"' : '') +
      '><line class="hit"' + line + '/><line class="vis"' + line + '/></g>';
  }
  for (var d = 0; d < 25; d++) {
    h += '<circle class="gm-dotpt" cx="' + (10 + (d % 5) * 20) + '" cy="' + (10 + Math.floor(d / 5) * 20) + '" r="1.8"/>';
  }
  return h + '</svg>';
}

function gridBoard(b, legal) {
  var w = num(b.width, 0);
  var ht = num(b.height, 0);
  var cells = b.cells || [];
  var four = b.kind === 'four';
  var h = '<div class="gm-grid-wrap ' + esc(b.kind) + '">';
  if (four) {
    h += '<div class="gm-arrows">';
    for (var a = 0; a < w; a++) {
      var ok = legal.indexOf(a) >= 0;
      h += '<button class="gm-arrow"' + (ok ? ' data-act="gm-move" data-at="' + a + '"' : ' disabled') + ' aria-label="Drop in column ' +
        (a + 1) + '">↓</button>';
    }
    h += '</div>';
  }
  h += '<div class="gm-grid ' + esc(b.kind) + '">';
  for (var r = 0; r < ht; r++) {
    for (var c = 0; c < w; c++) {
      var i = r * w + c;
      var v = cells[i] || 0;
      var move = four ? c : i;
      var can = legal.indexOf(move) >= 0 && (!four || v === 0);
      var cls = 'gm-cell' + ((r + c) % 2 ? ' alt' : '') + (!four && b.lastMove === i ? ' last' : '') + (can ? ' can' : '');
      h += '<button class="' + cls + '"' + (can ? ' data-act="gm-move" data-at="' + move + '"' : ' disabled') + ' aria-label="Row ' + (r + 1) +
        ', column ' + (c + 1) + ', ' + (v === 0 ? 'empty' : v === 1 ? 'blue' : 'cream') + '">' +
        (v === 1 || v === 2 ? disc(v) : '') + (b.kind === 'reversi' && can && v === 0 ? '<span class="gm-hint"></span>' : '') + '</button>';
    }
  }
  return h + '</div></div>';
}

// ---- kind page ----

function groupCard(kind, grp) {
  var st = GS.st;
  var dice = kind === 'dice';
  var me = gMe();
  if (!grp) {
    var groups = st.groups || [];
    return '<div class="card gm-card"><h3>Choose a group</h3>' + (groups.length ? groups.map(function (g) {
      return '<button class="gm-pick" data-act="gm-group" data-id="' + esc(g.id) + '">' + avatar(g, 40) + '<span class="gm-who"><b>' +
        esc(g.name) + '</b><span>' + (g.members || []).length + ' members</span></span>' + icon('Chevron', 'gm-chev') + '</button>';
    }).join('') : '<p class="sub">Create a group in Chats with at least two friends to play.</p>') + '</div>';
  }
  var max = dice ? 8 : 2;
  var n = GS.members.length;
  var h = '<div class="card gm-card"><div class="gm-group-head"><h3>' + esc(grp.name) + '</h3>' +
    (GS.fixedGroup ? '' : '<button class="btn grey" data-act="gm-group" data-id="">Change group</button>') + '</div>' +
    '<p class="sub">' + (dice ? 'Choose 2–7 friends. You play too.' : 'Choose one friend. You play Blue first.') + '</p>';
  h += (grp.members || []).filter(function (m) { return m !== me; }).map(function (m) {
    var p = gPerson(m);
    var ok = ready(p, kind);
    return checkRow(p, hasId(GS.members, m), ok, ok && n < max);
  }).join('');
  if (dice) {
    if (GS.mode !== 'app') GS.mode = 'spoken';
    h += '<div class="seg gm-seg">' + [['spoken', 'In person'], ['app', 'In app']].map(function (m) {
      return '<button class="' + (GS.mode === m[0] ? 'on' : '') + '" data-act="gm-mode" data-v="' + m[0] + '">' + m[1] + '</button>';
    }).join('') + '</div><p class="sub">' + (GS.mode === 'app' ? 'Use the bid buttons. No speaking or typing needed.'
      : 'Say your bid out loud, then confirm it here. Keep your dice private on your own laptop or phone.') + '</p>';
  }
  var can = dice ? n >= 3 && n <= 8 : n === 2;
  return h + '<button class="btn gm-invite-btn" data-act="gm-table-invite"' + (can ? '' : ' disabled') + '>Invite ' + n + ' players</button></div>';
}

// A member to pick; a chosen one can always be switched off.
function checkRow(p, chosen, ok, room) {
  var can = chosen || room;
  return '<button class="gm-check' + (chosen ? ' on' : '') + '" data-act="gm-member" data-id="' + esc(p.id) + '"' + (can ? '' : ' disabled') +
    ' aria-pressed="' + chosen + '">' + avatar(p, 40) + '<span class="gm-who"><b>' + esc(p.name) + '</b><span>' +
    (ok ? 'Ready to invite' : NOT_READY) + '</span></span><span class="gm-tick">' + (chosen ? '✓' : '') + '</span></button>';
}

function friendCard(kind) {
  var people = (GS.st.people || []).filter(function (p) { return p.accepted && ready(p, kind); });
  return '<div class="card gm-card"><h3>Choose a friend</h3>' + (people.length ? people.map(function (p) {
    return personRow(p, '<button class="btn" data-act="gm-table-invite" data-id="' + esc(p.id) + '">Invite</button>', 'Ready to play');
  }).join('') : '<p class="sub">No game-ready contacts in range. Both of you need a Sorvane version with games and must accept each other in Chats.</p>') +
    '</div>';
}

function kindPage(kind) {
  var title = TITLES[kind] || 'Game';
  var dice = kind === 'dice';
  var board = BOARDS.indexOf(kind) >= 0;
  // A group that is no longer in the state (left meanwhile) counts as none.
  var grp = GS.group ? gGroup(GS.group) || null : null;
  var left = '<div class="gm-col">' + hero(kind, TAGLINE[kind] || '', dice ? '3–8 players · Private dice' : 'Solo or 2 players · No clock',
    'Play on your own devices, together or nearby.') +
    '<div class="card gm-card gm-rules"><h3>How to play</h3><p>' + esc(RULES[kind] || '') + '</p><p class="sub">Nearby matches use one device per player. ' +
    'The host stays connected to run the game.</p></div>';
  if (board) {
    left += '<div class="card gm-card"><h3>Play on your own</h3><p class="sub">Challenge Sor, your offline computer opponent. Your game saves automatically.</p>' +
      '<button class="btn" data-act="gm-nav" data-v="solo:' + kind + '">Play solo</button></div>';
  }
  left += '</div>';
  var right = '<div class="gm-col">' + (dice || grp ? groupCard(kind, grp) : friendCard(kind));
  var mine = (GS.st.table || []).filter(function (g) { return g.kind === kind; }).reverse();
  if (mine.length) {
    right += '<div class="card gm-card"><h3>Your ' + esc(title) + ' games</h3>' + mine.map(function (g) { return gameRow('table', g); }).join('') + '</div>';
  }
  right += '</div>';
  return '<div class="gm-screen gm-detail">' + head(title, 'lib') + errLine() + '<div class="gm-cols">' + left + right + '</div></div>';
}

// ---- board match ----

function seatScores(g) {
  var s = g.scores || {};
  var m = g.members || [];
  return [num(s[m[0]], 0), num(s[m[1]], 0)];
}

function tableMatchPage(g) {
  if (g.kind === 'dice') return dicePage(g);
  var title = g.title || TITLES[g.kind] || 'Game';
  var enabled = g.phase === 'play' && !!g.myTurn && !g.pending;
  var shows = g.phase === 'play' || num(g.moves, 0) > 0;
  var done = g.phase === 'done';
  var ended = done || g.phase === 'canceled';
  var sc = seatScores(g);
  var scores = scoreLine(g.kind, sc[0], sc[1]);
  var line = g.pending ? 'Waiting for delivery…' : !shows ? 'Everyone joins before the host starts.'
    : tableHint(g.kind, enabled, done ? 0 : -1) || scores;
  var withScore = g.kind === 'dots' || g.kind === 'reversi';
  var rows = (g.members || []).map(function (m, i) {
    var sub = !shows ? (hasId(g.accepted, m) ? 'Joined' : 'Invited') : (i === 0 ? 'Blue' : 'Cream') + (withScore ? ' · ' + sc[i] : '');
    var on = g.phase === 'play' && g.turn === m;
    return '<div class="gm-player' + (on ? ' on' : '') + '">' + avatar(gPerson(m), 40) + '<div class="gm-who"><b>' + esc(gName(m)) + '</b><span>' +
      esc(sub) + '</span></div>' + (shows && i < 2 ? '<span class="gm-counter">' + disc(i + 1) + '</span>' : '') + '</div>';
  }).join('');
  var boardCard = '<div class="card gm-board-card' + (ended ? ' ended' : '') + '">' +
    (done ? '<div class="gm-banner">' + esc(tableCaption(g)) + '</div>' : '') + (shows ? tableBoard(g, enabled) : tableLobby(g)) + '</div>';
  var panel = '<div class="gm-panel">' + statusBox(tableCaption(g), line, ended) + rows +
    (shows && scores ? '<p class="sub gm-small-print">' + esc(scores) + '</p>' : '') + howTo(g.rules || '') +
    '<div class="gm-buttons">' + leaveButton(g) + '</div></div>';
  return '<div class="gm-screen gm-match">' + head(title, 'kind:' + g.kind, tableConvo(g), tableWith(g)) + errLine() +
    '<div class="gm-play">' + boardCard + panel + '</div></div>';
}

// ---- Bluff Dice ----

function bidOf(g) {
  return g.bid ? [num(g.bid.quantity, 0), num(g.bid.face, 0)] : [0, 0];
}

// The composer starts from the lowest raise of the current bid and starts
// over whenever the game moves on.
function composedBid(g) {
  var b = GS.bid;
  if (b && b.id === g.id && b.rev === g.revision) return b;
  var cur = bidOf(g);
  var q0 = cur[0];
  var f0 = cur[1];
  GS.bid = { id: g.id, rev: g.revision, q: q0 === 0 ? 1 : f0 === 6 ? q0 + 1 : q0, f: f0 >= 1 && f0 <= 5 ? f0 + 1 : 1 };
  return GS.bid;
}

function bidAllowed(g, b) {
  var cur = bidOf(g);
  return b.q >= 1 && b.q <= num(g.totalDice, 0) && (b.q > cur[0] || (b.q === cur[0] && b.f > cur[1]));
}

function peekFor(key) {
  if (GS.peekFor !== key) {
    GS.peekFor = key;
    GS.peek = false;
  }
}

function diceRow(faces, cls) {
  return '<div class="gm-dice-row' + (cls ? ' ' + cls : '') + '">' + faces.map(function (f) { return '<span class="gm-die-box">' + die(f) + '</span>'; }).join('') + '</div>';
}

function dicePage(g) {
  var me = gMe();
  var sizes = g.sizes || {};
  var round = num(g.round, 0);
  var pending = !!g.pending;
  peekFor(g.id + ':' + round + ':' + g.phase);
  var seats = (g.members || []).map(function (m) {
    var on = g.phase === 'play' && g.turn === m;
    var n = num(sizes[m], 0);
    var badge = round >= 1 ? '<em>' + n + '</em>' : '';
    var line = round >= 1 ? (n === 0 ? 'Watching' : 'dice') : hasId(g.accepted, m) ? 'Joined' : 'Invited';
    return '<div class="gm-seat' + (on ? ' on' : '') + '"><span class="gm-seat-av">' + avatar(gPerson(m), 56) + badge + '</span><b>' + esc(gName(m)) +
      '</b><span>' + line + '</span></div>';
  }).join('');
  var main;
  if (g.phase === 'lobby') {
    main = tableLobby(g);
  } else if (g.phase === 'play') {
    var bid = g.bid;
    main = '<div class="gm-bidbox">' + (bid ? '<div class="sub">' + esc(gName(bid.bidder)) + (bid.bidder === me ? ' bid' : ' bids') + '</div>' +
      '<div class="gm-bid-now"><span class="gm-bid-q">' + esc(bid.quantity) + ' ×</span><span class="gm-die-box">' + die(bid.face) + '</span></div>'
      : '<div class="gm-bid-q">No bid yet</div><div class="sub">' + (g.turn === me ? 'You open' : esc(gName(g.turn)) + ' opens') + '</div>') + '</div>';
    var mine = g.dice || [];
    main += '<div class="gm-own"><h3>Your private dice</h3>' + (mine.length
      ? '<button class="btn grey" data-act="gm-peek">' + (GS.peek ? 'Hide dice' : 'Peek at dice') + '</button>' +
        diceRow(mine.map(function (f) { return GS.peek ? f : 0; }))
      : '<p class="sub">You\'re watching this game. Your friends are still playing.</p>') + '</div>';
  } else {
    var q = g.bid && g.bid.quantity !== undefined && g.bid.quantity !== null ? g.bid.quantity : '?';
    var f = g.bid && g.bid.face !== undefined && g.bid.face !== null ? g.bid.face : '?';
    main = '<div class="gm-reveal"><h3>All dice revealed</h3><p class="gm-bid-line">' + esc('Bid: ' + q + ' × ' + f + ' · Actual: ' + num(g.actual, 0)) + '</p>';
    if (g.loser) {
      main += '<p class="gm-loser">' + esc(gName(g.loser) + (g.loser === me ? ' lose' : ' loses') + ' one die' +
        (num(sizes[g.loser], 0) === 0 ? ' and will watch the rest of the game' : '') + '.') + '</p>';
    }
    var rev = g.revealed || {};
    (g.members || []).forEach(function (m) {
      var faces = rev[m] || [];
      if (faces.length) main += '<div class="gm-rev-row"><b>' + esc(gName(m)) + '</b>' + diceRow(faces, 'small') + '</div>';
    });
    main += '</div>';
  }
  var panel = '';
  if (g.phase === 'play') {
    if (g.mode === 'spoken') panel += '<p class="sub gm-spoken">Say your bid out loud, then confirm it below. Each person keeps their own device.</p>';
    if (g.myTurn && !pending) {
      var b = composedBid(g);
      panel += '<div class="card gm-card gm-bid"><h3>Your bid</h3><div class="gm-stepper"><button class="btn grey" data-act="gm-q" data-d="-1" title="Fewer">−</button>' +
        '<span class="gm-bid-q">' + b.q + '</span><span class="sub">' + (b.q === 1 ? 'die' : 'dice') + '</span>' +
        '<button class="btn grey" data-act="gm-q" data-d="1" title="More">+</button></div><div class="gm-faces">';
      for (var fc = 1; fc <= 6; fc++) {
        panel += '<button class="gm-face' + (b.f === fc ? ' on' : '') + '" data-act="gm-f" data-f="' + fc + '">' + die(fc) + '</button>';
      }
      panel += '</div><button class="btn" data-act="gm-bid" data-id="' + esc(g.id) + '"' + (bidAllowed(g, b) ? '' : ' disabled') + '>Bid ' + b.q + ' × ' + b.f + '</button>' +
        (g.canChallenge ? '<button class="btn red" data-act="gm-challenge" data-id="' + esc(g.id) + '">Call bluff · reveal all dice</button>' : '') + '</div>';
    } else {
      panel += statusBox(tableCaption(g), pending ? 'Waiting for delivery…' : 'Round ' + round + ' · ' + num(g.totalDice, 0) + ' dice remaining');
    }
  } else if (g.phase === 'reveal') {
    panel += '<div class="gm-status"><b>Dice revealed</b><span>The host starts the next round when everyone is ready.</span></div>' +
      (g.canRoll ? '<button class="btn" data-act="gm-table" data-id="' + esc(g.id) + '" data-a="roll"' + (pending ? ' disabled' : '') + '>Next round</button>' : '');
  } else {
    panel += statusBox(tableCaption(g), g.phase === 'done' ? 'Last player with dice wins.' : g.phase === 'lobby' ? 'Waiting for everyone to join.' : 'This game ended.',
      g.phase === 'done' || g.phase === 'canceled');
  }
  panel += howTo(g.rules || '') + '<div class="gm-buttons">' + leaveButton(g) + '</div>';
  var sub = tableWith(g) + (round >= 1 ? ' · Round ' + round + ' · ' + num(g.totalDice, 0) + ' dice' : '');
  return '<div class="gm-screen gm-match gm-dice">' + head('Bluff Dice', 'kind:dice', tableConvo(g), sub) + errLine() +
    '<div class="gm-play"><div class="card gm-table-card"><div class="gm-seats">' + seats + '</div><div class="gm-dice-main">' + main + '</div></div>' +
    '<div class="gm-panel">' + panel + '</div></div></div>';
}

// ---- solo ----

// One request for Sor's move at a time; it goes out 350 ms after Sor's turn
// is first shown, however often the page redraws meanwhile. A refusal means
// the board moved on: the reload decides whether to ask again.
function soloBot(kind) {
  if (GS.botTimer) return;
  GS.botTimer = setTimeout(function () {
    ext('games', 'solo-bot', { kind: kind }).catch(function () {}).then(function () {
      GS.botTimer = null;
      return loadGames();
    });
  }, 350);
}

function levelChoice() {
  return '<div class="seg gm-seg">' + ['friendly', 'thoughtful'].map(function (l) {
    return '<button class="' + (GS.level === l ? 'on' : '') + '" data-act="gm-level" data-v="' + l + '">' + cap(l) + '</button>';
  }).join('') + '</div>';
}

function soloPage(kind) {
  var title = TITLES[kind] || 'Game';
  var m = (GS.st.solo || []).find(function (s) { return s.kind === kind; });
  var b = m && m.board ? m.board : null;
  var w = b ? num(b.winner, -1) : -1;
  var caption = !b ? 'A little practice. A new challenge.' : w === 0 ? "It's a draw" : w === 1 ? 'You win' : w === 2 ? 'Sor wins'
    : b.turn === 1 ? 'Your turn' : 'Sor is thinking…';
  var enabled = !!b && b.turn === 1 && w < 0;
  if (b && b.turn === 2 && w < 0) soloBot(kind);
  var board = '<div class="card gm-board-card' + (w >= 0 ? ' ended' : '') + '">' + (b
    ? (w >= 0 ? '<div class="gm-banner">' + esc(caption) + '</div>' : '') + tableBoard(Object.assign({}, b, { kind: kind }), enabled)
    : '<div class="gm-solo-intro"><img class="gm-cover" src="assets/game/' + esc(kind) + '_cover.webp" alt=""><h2>' + esc(title) +
      '</h2><p class="sub">Pick how Sor plays, then start.</p></div>') + '</div>';
  var panel = statusBox(caption, 'You play Blue. Sor plays Cream. Leave anytime; your board stays here.', w >= 0);
  if (b) {
    var sc = b.scores || [0, 0];
    var withScore = kind === 'dots' || kind === 'reversi';
    var live = w < 0;
    var sor = '<span class="av" data-hue="' + hue(0) + '" data-size="40"><img class="av-img" src="assets/sor/sor_cool.webp" alt=""></span>';
    panel += '<div class="gm-player' + (live && b.turn === 1 ? ' on' : '') + '">' + avatar(gPerson(gMe()), 40) + '<div class="gm-who"><b>You</b><span>Blue' +
      (withScore ? ' · ' + num(sc[0], 0) : '') + '</span></div><span class="gm-counter">' + disc(1) + '</span></div>';
    panel += '<div class="gm-player' + (live && b.turn === 2 ? ' on' : '') + '">' + sor + '<div class="gm-who"><b>Sor</b><span>' + esc(cap(m.level)) +
      (withScore ? ' · ' + num(sc[1], 0) : '') + '</span></div><span class="gm-counter">' + disc(2) + '</span></div>';
    var moves = num(m.moves, 0);
    panel += '<p class="sub gm-small-print">' + esc((tableHint(kind, enabled, w) || scoreLine(kind, num(sc[0], 0), num(sc[1], 0))) + ' · ' + moves +
      (moves === 1 ? ' move' : ' moves')) + '</p>';
    panel += '<div class="card gm-card"><h3>New solo game</h3><p class="sub">This replaces your saved ' + esc(title) + ' solo board.</p>' + levelChoice() +
      '<button class="btn" data-act="gm-solo-start" data-k="' + esc(kind) + '">Start new game</button></div>';
  } else {
    panel += '<div class="card gm-card"><h3>How Sor plays</h3>' + levelChoice() +
      '<button class="btn" data-act="gm-solo-start" data-k="' + esc(kind) + '">Start solo game</button></div>';
  }
  panel += howTo(RULES[kind] || '');
  return '<div class="gm-screen gm-match gm-solo">' + head(title, 'kind:' + kind, null, 'Solo · You vs Sor') + errLine() +
    '<div class="gm-play">' + board + '<div class="gm-panel">' + panel + '</div></div></div>';
}

// ---- Imposter ----

function impActs(g) {
  return g.actions || [];
}

function imposterPage() {
  var st = GS.st;
  var me = gMe();
  var grp = GS.group ? gGroup(GS.group) || null : null;
  var mine = (st.imposter || []).slice().reverse();
  var left = '<div class="gm-col">' + hero('imposter', 'One secret. One imposter.', '3–8 players · Play in a group',
    'Sit together and speak your clues, or type them on your devices. Who is bluffing?') +
    '<div class="card gm-card"><p class="sub">Everyone joins on their own device. Your host stays connected to run the round. English word packs.</p></div>' +
    (mine.length ? '<div class="card gm-card"><h3>Your Imposter games</h3>' + mine.map(function (g) { return gameRow('imposter', g); }).join('') + '</div>' : '') +
    '</div>';
  var right;
  if (!grp) {
    var groups = st.groups || [];
    right = '<div class="card gm-card gm-col"><h3>Choose a group</h3>' + (groups.length ? groups.map(function (g) {
      return '<button class="gm-pick" data-act="gm-group" data-id="' + esc(g.id) + '">' + avatar(g, 40) + '<span class="gm-who"><b>' + esc(g.name) +
        '</b><span>' + (g.members || []).length + ' members · Choose players</span></span>' + icon('Chevron', 'gm-chev') + '</button>';
    }).join('') : '<p class="sub">Create a group in Chats with at least two friends, then come back to play.</p>') + '</div>';
  } else {
    var n = GS.members.length;
    if (GS.mode !== 'typed') GS.mode = 'spoken';
    right = '<div class="card gm-card gm-col"><div class="gm-group-head"><h3>' + esc(grp.name) + '</h3>' +
      (GS.fixedGroup ? '' : '<button class="btn grey" data-act="gm-group" data-id="">Change group</button>') + '</div>' +
      '<p class="sub">Choose 2–7 friends. You play too.</p>' +
      (grp.members || []).filter(function (m) { return m !== me; }).map(function (m) {
        var p = gPerson(m);
        var ok = imposterReady(p);
        return checkRow(p, hasId(GS.members, m), ok, ok && n < 8);
      }).join('') +
      '<div class="label-text">How to play</div><div class="seg gm-seg">' + [['spoken', 'In person'], ['typed', 'Type clues']].map(function (m) {
        return '<button class="' + (GS.mode === m[0] ? 'on' : '') + '" data-act="gm-mode" data-v="' + m[0] + '">' + m[1] + '</button>';
      }).join('') + '</div><p class="sub">' + (GS.mode === 'typed' ? 'Take turns sending one-word clues on your devices.'
        : 'Speak your clues and discuss out loud. Use your own device for your role and vote.') + '</p>' +
      '<div class="label-text">Word pack</div><div class="gm-chips">' + (st.packs || []).map(function (c) {
        return '<button class="gm-chipbtn' + (GS.category === c ? ' on' : '') + '" data-act="gm-cat" data-v="' + esc(c) + '">' + esc(c) + '</button>';
      }).join('') + '</div>' +
      '<button class="btn gm-invite-btn" data-act="gm-imp-invite"' + (n >= 3 && n <= 8 ? '' : ' disabled') + '>Invite ' + n + (n === 1 ? ' player' : ' players') +
      '</button></div>';
  }
  return '<div class="gm-screen gm-detail">' + head('Imposter', 'lib') + errLine() + '<div class="gm-cols">' + left + right + '</div></div>';
}

function secretCard(g) {
  var imp = g.role === 'imposter';
  var up = GS.peek;
  var title = !up ? 'Your secret card' : imp ? "You're the imposter" : cap(g.word);
  var text = !up ? 'No peeking over shoulders.' : imp ? 'Blend in. Listen for the secret.' : "Clue them in. Don't say the word.";
  return '<div class="gm-role"><div><div class="gm-kicker">JUST FOR YOU</div><h2>' + esc(title) + '</h2><p class="sub">' + esc(text) + '</p>' +
    '<button class="pill gm-black" data-act="gm-peek">' + (up ? 'Hide card' : 'Reveal my card') + '</button></div>' +
    '<img src="assets/sticker/' + (up && imp ? 'cool_still' : 'think_still') + '.webp" alt=""></div>';
}

function endCard(g) {
  var me = gMe();
  if (g.phase === 'canceled') {
    return '<div class="card gm-end"><h2>This round ended.</h2><p class="sub">A player left or group access changed. Start a new lobby to play again.</p></div>';
  }
  return '<div class="card gm-end"><h2>' + esc('The word was ' + g.revealedWord + '.') + '</h2><p>' +
    esc((g.revealedSpy === me ? 'You were' : gName(g.revealedSpy) + ' was') + ' the imposter.') + '</p><p class="sub">' +
    (g.won ? 'You won this round' : 'Better luck next round') + '</p></div>';
}

function clueField(label, max, placeholder, act, text, on) {
  return '<div class="gm-clue-box"><label class="label-text" for="gm-clue">' + label + '</label><div class="gm-clue-row">' +
    '<input id="gm-clue" maxlength="' + max + '" placeholder="' + esc(placeholder) + '" autocomplete="off" value="' + esc(GS.clue) + '">' +
    '<button class="btn" data-act="' + act + '"' + (on ? '' : ' disabled') + '>' + text + '</button></div></div>';
}

function votesCard(g) {
  var me = gMe();
  var acts = impActs(g);
  var v2 = num(g.version, 1) >= 2;
  var voting = g.phase === 'vote';
  var counts = g.counts || {};
  var h = '<div class="card gm-card gm-votes-card"><h3>' + (voting ? "Who's the imposter?" : 'The votes') + '</h3><p class="sub">' +
    (g.voters || []).length + '/' + (g.members || []).length + ' votes in · ' + (v2 ? 'Live totals' : 'Totals hidden in this older round') + '</p><div class="gm-votes">';
  h += (g.members || []).map(function (m) {
    var can = voting && acts.indexOf('vote') >= 0 && m !== me;
    var sus = !voting && g.suspect === m;
    return '<button class="gm-vote' + (sus ? ' suspect' : '') + (can ? ' can' : '') + '"' + (can ? ' data-act="gm-vote" data-id="' + esc(g.id) + '" data-v="' + esc(m) + '"' : ' disabled') +
      '><span class="gm-seat-av">' + avatar(gPerson(m), 56) + (v2 ? '<em>' + num(counts[m], 0) + '</em>' : '') + '</span><b>' + esc(gName(m)) + '</b></button>';
  }).join('');
  var foot = !voting ? 'A tie lets the imposter win.' : g.voted ? 'Your vote is in.'
    : v2 ? 'Click a friend to vote. Votes update live; choices may be apparent as totals change.' : 'Click a friend to vote. Results appear when everyone votes.';
  return h + '</div><p class="sub gm-foot">' + foot + '</p></div>';
}

function guessCard(g) {
  var acts = impActs(g);
  var h = '<div class="card gm-card gm-stage"><h2>' + esc(g.suspect === gMe() ? "You've been caught" : gName(g.suspect) + ' was caught') + '</h2><p class="sub">' +
    (g.mode === 'spoken' ? 'The imposter says one final guess out loud. The host confirms whether it matches.' : 'The imposter gets one chance to guess the word.') + '</p>';
  if (acts.indexOf('judge') >= 0) {
    h += '<div class="gm-buttons"><button class="btn" data-act="gm-judge" data-id="' + esc(g.id) + '" data-v="correct">Guess was correct</button>' +
      '<button class="btn grey" data-act="gm-judge" data-id="' + esc(g.id) + '" data-v="wrong">Guess was wrong</button></div>';
  }
  if (acts.indexOf('guess') >= 0) h += clueField('Secret-word guess', 48, 'Your one guess', 'gm-guess', 'Submit final guess', true);
  return h + '</div>';
}

function impStage(g) {
  var acts = impActs(g);
  var id = esc(g.id);
  switch (g.phase) {
    case 'lobby':
      return lobbyCard(g, 'gm-imp', { join: acts.indexOf('join') >= 0, host: !!g.isHost, canStart: acts.indexOf('start') >= 0, busy: !!g.waiting,
        startLabel: 'Start round' });
    case 'clues':
      if (g.mode === 'spoken') {
        return '<div class="card gm-card gm-stage"><img class="gm-spoken-pic" src="assets/game/imposter_spoken.webp" alt=""><h2>Clues out loud</h2>' +
          '<p class="sub">Go around the room in this order. Each person says one word, without saying the secret.</p><p class="gm-order">' +
          esc((g.members || []).map(gName).join(' → ')) + '</p>' + (g.isHost
          ? '<button class="btn" data-act="gm-imp" data-id="' + id + '" data-a="discuss"' + (acts.indexOf('discuss') >= 0 ? '' : ' disabled') + '>Everyone\'s spoken · discuss</button>'
          : '<p class="sub">' + esc(gName(g.host) + ' moves the round forward.') + '</p>') + '</div>';
      }
      return '<div class="card gm-card gm-stage"><h2>' + esc(g.myTurn ? 'Your turn to clue' : 'Waiting for ' + gName(g.turn)) + '</h2>' +
        (g.myTurn ? clueField('One-word clue', 32, 'Something only the crew would say', 'gm-clue', 'Send clue', acts.indexOf('clue') >= 0) : '') + '</div>';
    case 'discussion':
      return '<div class="card gm-card gm-stage"><h2>Who\'s bluffing?</h2><p class="sub">Talk it over together. The host opens voting when you\'re ready.</p>' +
        (g.isHost ? '<button class="btn" data-act="gm-imp" data-id="' + id + '" data-a="voting"' + (acts.indexOf('voting') >= 0 ? '' : ' disabled') + '>Let\'s vote</button>' : '') +
        '</div>';
    case 'vote': case 'done':
      return votesCard(g);
    case 'guess':
      return votesCard(g) + guessCard(g);
    default:
      return '';
  }
}

function imposterMatchPage(g) {
  var me = gMe();
  var acts = impActs(g);
  var grp = gGroup(g.group);
  var ended = g.phase === 'done' || g.phase === 'canceled';
  peekFor(g.id + ':' + g.phase);
  var stage = (g.waiting ? '<p class="gm-wait-line">Waiting for the host · reconnect to deliver</p>' : '') +
    (ended ? endCard(g) : g.phase !== 'lobby' ? secretCard(g) : '') + impStage(g);
  var typedRound = g.phase === 'clues' && g.mode === 'typed';
  var panel = statusBox(imposterPhase(g), grp ? grp.name : 'Group game', ended) + (g.members || []).map(function (m) {
    var note = m === g.host ? 'Host' : g.phase === 'lobby' ? (hasId(g.accepted, m) ? 'Joined' : 'Invited') : hasId(g.voters, m) ? 'Voted' : '';
    return '<div class="gm-player' + (typedRound && g.turn === m ? ' on' : '') + '">' + avatar(gPerson(m), 40) + '<div class="gm-who"><b>' + esc(gName(m)) + '</b>' +
      (note ? '<span>' + note + '</span>' : '') + '</div></div>';
  }).join('');
  var clues = g.clues || [];
  if (clues.length) {
    panel += '<div class="card gm-card"><h3>The clues</h3>' + clues.map(function (c) {
      return '<div class="gm-clue">' + avatar(gPerson(c.player), 32) + '<span class="gm-clue-name">' + esc(gName(c.player)) + '</span><b>' + esc(c.clue) + '</b></div>';
    }).join('') + '</div>';
  }
  if (acts.indexOf('remove') >= 0) {
    panel += '<div class="gm-buttons"><button class="btn grey" data-act="gm-remove" data-k="imposter" data-id="' + esc(g.id) + '">Remove finished game</button></div>';
  } else if (!ended) {
    var off = acts.indexOf(g.isHost ? 'cancel' : 'leave') < 0;
    panel += '<div class="gm-buttons"><button class="btn red" data-act="gm-leave" data-k="imposter" data-id="' + esc(g.id) + '"' + (g.isHost ? ' data-host="1"' : '') +
      (off ? ' disabled' : '') + '>' + (g.isHost ? 'Cancel game' : 'Leave game') + '</button></div>';
  }
  var sub = [g.mode === 'spoken' ? 'In person' : 'Type clues', g.category, (g.members || []).length + ' players'].join(' · ');
  return '<div class="gm-screen gm-match gm-imp">' + head('Imposter', 'imposter', groupConvo(g.group), sub) + errLine() +
    '<div class="gm-play imp"><div class="gm-stage-col">' + stage + '</div><div class="gm-panel">' + panel + '</div></div></div>';
}

function pageFor() {
  var v = GS.view;
  if (v === 'chess') return chessPicker();
  if (v === 'imposter') return imposterPage();
  if (v.indexOf('kind:') === 0 && TITLES[v.slice(5)] && v !== 'kind:chess' && v !== 'kind:imposter') return kindPage(v.slice(5));
  if (v.indexOf('solo:') === 0 && BOARDS.indexOf(v.slice(5)) >= 0) return soloPage(v.slice(5));
  if (v === 'match') {
    var g = openGame();
    if (!g) {
      GS.view = 'lib';
      closeSideChat();
      return libraryPage();
    }
    if (GS.kind === 'chess') return chessMatch(g);
    if (GS.kind === 'table') return tableMatchPage(g);
    return imposterMatchPage(g);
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
  var keepGroup = GS.fixedGroup && (v === 'imposter' || v.indexOf('kind:') === 0);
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
  return !!p.accepted && ready(p, kind);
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
    var offer = chessOk ? openChessOffer(p.id) : null;
    var posters = offer
      ? '<button class="gm-poster small" data-act="gm-open" data-k="chess" data-id="' + esc(offer.id) + '"><img class="gm-cover" ' +
        'src="assets/game/chess_cover.webp" alt=""><span class="gm-ptitle">' + esc(TITLES.chess) + '</span><span class="gm-pcap">' +
        (offer.color === 'black' ? 'Invited you · see it' : 'Invitation sent · see it') + '</span></button>'
      : small('chess', 'You play White', chessOk);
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
    if (el.closest('#sheet')) closeSheet();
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
    if (el.dataset.a === 'discuss' || el.dataset.a === 'voting') {
      GS.peek = false;
      drawGames();
    }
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
  'gm-group': function (el) { go(GS.view, { group: el.dataset.id || null, members: [gMe()] }); },
  'gm-member': function (el) {
    var id = el.dataset.id;
    if (!id || id === gMe()) return;
    GS.members = hasId(GS.members, id) ? GS.members.filter(function (m) { return m !== id; }) : GS.members.concat([id]);
    drawGames();
  },
  'gm-mode': function (el) { GS.mode = el.dataset.v; drawGames(); },
  'gm-cat': function (el) { GS.category = el.dataset.v; drawGames(); },
  'gm-level': function (el) { GS.level = el.dataset.v === 'thoughtful' ? 'thoughtful' : 'friendly'; drawGames(); },
  'gm-peek': function () { GS.peek = !GS.peek; drawGames(); },
  'gm-table-invite': async function (el) {
    if (GS.view.indexOf('kind:') !== 0) return;
    var kind = GS.view.slice(5);
    var me = gMe();
    var args;
    if (el.dataset.id) {
      args = { kind: kind, group: '', members: [el.dataset.id], mode: 'app' };
    } else if (GS.group && gGroup(GS.group)) {
      args = { kind: kind, group: GS.group, members: GS.members.filter(function (m) { return m !== me; }), mode: kind === 'dice' ? GS.mode : 'app' };
    } else {
      return;
    }
    openNew(await gameAct('table-invite', args), 'table');
  },
  'gm-move': function (el) {
    var at = parseInt(el.dataset.at, 10);
    if (!Number.isInteger(at)) return null;
    if (GS.view.indexOf('solo:') === 0) return gameAct('solo-play', { kind: GS.view.slice(5), at: at });
    var g = openGame();
    if (!g || GS.kind !== 'table') return null;
    return gameAct('table', { id: g.id, action: 'move', value: String(at) });
  },
  'gm-q': function (el) {
    var g = openGame();
    if (!g || GS.kind !== 'table') return;
    var b = composedBid(g);
    var top = Math.max(1, num(g.totalDice, 1) || 1);
    b.q = Math.min(top, Math.max(1, b.q + (Number(el.dataset.d) || 0)));
    drawGames();
  },
  'gm-f': function (el) {
    var g = openGame();
    var f = Number(el.dataset.f);
    if (!g || GS.kind !== 'table' || !(f >= 1 && f <= 6)) return;
    composedBid(g).f = f;
    drawGames();
  },
  'gm-bid': function () {
    var g = openGame();
    if (!g || GS.kind !== 'table') return null;
    var b = composedBid(g);
    return gameAct('table', { id: g.id, action: 'bid', value: b.q + ':' + b.f });
  },
  'gm-challenge': function (el) {
    gConfirm('Call this bluff?', "Everyone's dice will be revealed. The bidder or challenger loses one die.", 'gm-challenge-now', 'Call bluff',
      { id: el.dataset.id });
  },
  'gm-challenge-now': function (el) {
    closeSheet();
    return gameAct('table', { id: el.dataset.id, action: 'challenge' });
  },
  'gm-leave': function (el) {
    var id = el.dataset.id;
    if (el.dataset.k === 'imposter') {
      gConfirm('End this round?', 'Leaving cancels this game for everyone.', 'gm-leave-now', 'End round',
        { k: 'imposter', id: id, a: el.dataset.host ? 'cancel' : 'leave' });
    } else {
      gConfirm('Leave this game?', 'This ends the game for everyone. Your chat stays available.', 'gm-leave-now', 'Leave game',
        { k: 'table', id: id, a: 'leave' });
    }
  },
  'gm-leave-now': function (el) {
    closeSheet();
    var k = el.dataset.k;
    if (k !== 'table' && k !== 'imposter') return null;
    return gameAct(k, { id: el.dataset.id, action: el.dataset.a });
  },
  'gm-imp-invite': async function () {
    if (!GS.group || !gGroup(GS.group)) return;
    var me = gMe();
    openNew(await gameAct('imposter-invite', { group: GS.group, members: GS.members.filter(function (m) { return m !== me; }),
      category: GS.category, mode: GS.mode }), 'imposter');
  },
  'gm-clue': function () {
    var g = openGame();
    if (!g || GS.kind !== 'imposter') return null;
    var field = $('#gm-clue');
    var text = (field ? field.value : GS.clue).trim();
    if (!/^[A-Za-z0-9'-]{1,32}$/.test(text)) {
      toast("One word: letters, numbers, - or '");
      return null;
    }
    GS.clue = '';
    GS.peek = false;
    if (field) field.value = '';
    drawGames();
    return gameAct('imposter', { id: g.id, action: 'clue', value: text });
  },
  'gm-guess': function () {
    var g = openGame();
    if (!g || GS.kind !== 'imposter') return null;
    var field = $('#gm-clue');
    var text = field ? field.value : GS.clue;
    if (!/^[A-Za-z0-9' -]{1,48}$/.test(text) || !text.trim()) {
      toast('Letters, numbers and spaces only');
      return null;
    }
    GS.clue = '';
    if (field) field.value = '';
    drawGames();
    return gameAct('imposter', { id: g.id, action: 'guess', value: text });
  },
  'gm-vote': function (el) {
    gConfirm('Vote for ' + gName(el.dataset.v) + '?', 'You get one vote this round.', 'gm-vote-now', 'Confirm vote',
      { id: el.dataset.id, v: el.dataset.v });
  },
  'gm-vote-now': function (el) {
    closeSheet();
    GS.peek = false;
    drawGames();
    return gameAct('imposter', { id: el.dataset.id, action: 'vote', value: el.dataset.v });
  },
  'gm-judge': function (el) {
    var v = el.dataset.v === 'correct' ? 'correct' : 'wrong';
    gConfirm(v === 'correct' ? 'Confirm a correct guess?' : 'Confirm a wrong guess?', 'This ends the round and reveals the secret word.',
      'gm-judge-now', 'End round', { id: el.dataset.id, v: v });
  },
  'gm-judge-now': function (el) {
    closeSheet();
    return gameAct('imposter', { id: el.dataset.id, action: 'judge', value: el.dataset.v });
  },
  'gm-solo-start': function (el) { return gameAct('solo-start', { kind: el.dataset.k, level: GS.level }); },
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

// The clue and guess box keeps its text across redraws; Enter sends it.
document.addEventListener('input', function (ev) {
  if (ev.target && ev.target.id === 'gm-clue') GS.clue = ev.target.value;
});

document.addEventListener('keydown', function (ev) {
  if (ev.key !== 'Enter' || ev.isComposing || !ev.target || ev.target.id !== 'gm-clue') return;
  ev.preventDefault();
  var b = $('[data-act="gm-clue"], [data-act="gm-guess"]');
  if (b && !b.disabled) b.click();
});

document.addEventListener('keydown', function (ev) {
  if (ev.key !== 'Escape' || ui.tab !== 'games' || !GS.sel) return;
  var sh = $('#sheet');
  if (sh && !sh.hidden) return;
  GS.sel = null;
  drawGames();
});

window.gamesPage = gamesPage;
window.gameInvite = gameInvite;
