// The page's frame: back-end access, shell state, shared tables and display
// helpers, the refresh protocol, render dispatch, the rail, theme and toast.
// A classic script on purpose: the feature scripts loaded after it reach these
// names as globals, and may replace `render`, so every caller names it at the
// moment of the call rather than holding a reference.
'use strict';

var T = window.T;

// ---- back-end access ----

function call(cmd, args) {
  return T.invoke(cmd, args === undefined ? {} : args);
}

function ext(module, action, args) {
  return call('ext', { module: module, action: action, args: args === undefined ? {} : args });
}

function $(sel, root) {
  return (root || document).querySelector(sel);
}

// ---- shell state ----

var S = null;
var chatView = null;
var ui = {
  tab: 'radar',
  chat: null,
  reply: null,
  editing: null,
  stickers: false,
  draft: {},
  form: null,
  settings: null,
  query: '',
  found: null,
  archived: false,
  here: 'room'
};
var EXT_ACTIONS = {};

var SCROLLERS = '.page, .scroll, .people, .picker-body, .board-list, .pick-list, .gm-panel, .gm-table-card, .gm-stage-col';

// The one writer of #main. Renders come with every mesh change, so writing the
// same markup again must cost nothing (no scroll jump, no restarted animation,
// no lost hover), and a changed page keeps the offsets of its scrolling parts.
var MAIN = (function () {
  var last = null;
  return {
    get html() { return last; },
    set html(v) {
      var main = $('#main');
      if (v === last && main.firstElementChild) return;
      var before = Array.prototype.map.call(main.querySelectorAll(SCROLLERS), function (el) {
        return { cls: el.getAttribute('class'), top: el.scrollTop };
      });
      main.innerHTML = v;
      last = v;
      var after = main.querySelectorAll(SCROLLERS);
      for (var i = 0; i < after.length && i < before.length; i++) {
        if (after[i].getAttribute('class') === before[i].cls) after[i].scrollTop = before[i].top;
      }
    }
  };
})();

// ---- shared tables ----

var ROOM = '#here';
var EMOJI = ['😎', '🦊', '🐼', '🐙', '🦄', '🐸', '👾', '🤖', '🌸', '🔥', '⚡', '🌊',
  '🍕', '🎧', '🚀', '🌙', '🍀', '🐝', '🦋', '🐳', '🎨', '⚽', '🎸', '🌵'];
var REACTIONS = ['❤️', '👍', '😂', '😮', '😢', '🙏', '👋', '😊', '🎉', '☕', '🔥', '✨',
  '💙', '🤝', '👀', '🫧', '👥', '🙂'];
var HUES = ['#0082FC', '#FF7A59', '#14B8A6', '#F5A524', '#A855F7', '#22C55E', '#0EA5E9', '#EC4899'];

// ---- display helpers ----

var ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

function esc(v) {
  if (v === null || v === undefined) return '';
  return String(v).replace(/[&<>"']/g, function (c) { return ESCAPES[c]; });
}

// A file name without the invisible format characters that could make it
// draw as another type ("invoice\u202Efdp.exe" as "invoiceexe.pdf"); rows
// stored before names were cleaned on arrival still hold them.
var FORMAT_CHARS = /[\u00AD\u061C\u180E\u200B\u200E\u200F\u202A-\u202E\u2060-\u2064\u2066-\u206F\uFEFF\uFFF9-\uFFFB]|\uDB40[\uDC01\uDC20-\uDC7F]|\uD82F[\uDCA0-\uDCA3]|\uD834[\uDD73-\uDD7A]/g;
function plainName(name) {
  return String(name).replace(FORMAT_CHARS, '');
}

function icon(name, cls) {
  var file = name === 'Games' ? 'Games.svg' : name + '.webp';
  return '<i class="i' + (cls ? ' ' + esc(cls) : '') + '" data-icon="assets/icons/' + esc(file) + '"></i>';
}

function hue(c) {
  c = Math.trunc(Number(c)) || 0;
  if (c > 255 || c < -255) return '#' + ((c >>> 0) & 0xFFFFFF).toString(16).padStart(6, '0');
  return HUES[((c % 8) + 8) % 8];
}

function isGroup(id) {
  return typeof id === 'string' && id.startsWith('g:');
}

function emojiArt(e, cls) {
  var c = cls ? ' class="' + esc(cls) + '"' : '';
  var i = EMOJI.indexOf(e);
  if (i >= 0) return '<img' + c + ' src="assets/emoji/' + i + '.webp" alt="' + esc(e) + '">';
  i = REACTIONS.indexOf(e);
  if (i >= 0) return '<img' + c + ' src="assets/reaction/' + i + '.webp" alt="' + esc(e) + '">';
  return esc(e);
}

function avatar(r, size, live) {
  size = size || 44;
  var e = r && r.emoji ? r.emoji : '🙂';
  var art = emojiArt(e, 'av-img');
  if (art.charAt(0) !== '<') art = '<span class="av-text">' + art + '</span>';
  return '<span class="av' + (live ? ' live' : '') + '" data-hue="' + hue(r && r.color ? r.color : 0) +
    '" data-size="' + Number(size) + '">' + art + '</span>';
}

function sameDay(a, b) {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

function dayBefore(d) {
  var y = new Date(d.getTime());
  y.setDate(y.getDate() - 1);
  return y;
}

function when(ms) {
  var d = new Date(ms);
  var now = new Date();
  if (sameDay(d, now)) return d.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
  if (sameDay(d, dayBefore(now))) return 'Yesterday';
  return d.toLocaleDateString([], { month: 'short', day: 'numeric' });
}

function dayLabel(ms) {
  var d = new Date(ms);
  var now = new Date();
  if (sameDay(d, now)) return 'Today';
  if (sameDay(d, dayBefore(now))) return 'Yesterday';
  return d.toLocaleDateString([], { weekday: 'long', month: 'long', day: 'numeric' });
}

// Colours, sizes and icon masks that depend on data reach the page through
// the style object, never through markup, whoever wrote the element: the
// helpers above leave them in data attributes and this observer applies them
// before the next paint.
function paintData(root) {
  if (root.nodeType !== 1) return;
  var list = Array.prototype.slice.call(root.querySelectorAll('[data-hue],[data-size],[data-icon]'));
  if (root.matches('[data-hue],[data-size],[data-icon]')) list.push(root);
  list.forEach(function (el) {
    if (el.dataset.hue) el.style.setProperty('--h', el.dataset.hue);
    if (el.dataset.size) el.style.setProperty('--s', el.dataset.size + 'px');
    if (el.dataset.icon) el.style.setProperty('--icon', 'url("' + el.dataset.icon.replace(/["\\]/g, '') + '")');
  });
}

new MutationObserver(function (records) {
  records.forEach(function (r) { r.addedNodes.forEach(paintData); });
}).observe(document.documentElement, { childList: true, subtree: true });

// ---- refresh ----

async function refresh() {
  S = await call('snapshot');
  applyTheme();
  if (ui.chat) chatView = await call('chat', { id: ui.chat });
  render();
  $('#app').classList.remove('loading');
  showNotice();
}

// A sentence the back end has for the user once (an identity made anew while
// chats were kept): shown over whatever is open, then put away in the back
// end at once, so no later start shows it again.
function showNotice() {
  if (!S.notice || ui.notice === S.notice || !$('#sheet').hidden) return;
  ui.notice = S.notice;
  showSheet('<div class="card sheet-card confirm"><h3>You have a new identity</h3><p class="sub">' + esc(S.notice) +
    '</p><div class="confirm-buttons"><button class="btn" data-act="close-sheet">OK</button></div></div>');
  call('set_pref', { key: 'identityNotice', value: '' }).catch(function (e) {
    console.error('notice:', e);
  });
}

var refreshing = false;
var refreshAgain = false;

function scheduleRefresh() {
  if (refreshing) {
    refreshAgain = true;
    return;
  }
  refreshing = true;
  refresh().catch(function (e) {
    console.error('refresh failed:', e);
  }).then(function () {
    refreshing = false;
    if (refreshAgain) {
      refreshAgain = false;
      scheduleRefresh();
    }
  });
}

// ---- render ----

function isTextField(el) {
  if (!el) return false;
  if (el.tagName === 'TEXTAREA') return true;
  if (el.tagName !== 'INPUT') return false;
  var t = (el.getAttribute('type') || 'text').toLowerCase();
  return ['text', 'search', 'email', 'url', 'tel', 'password', 'number'].indexOf(t) >= 0;
}

function render() {
  var app = $('#app');
  if (!S.onboarded) {
    app.classList.add('bare');
    if (!$('.welcome')) renderWelcome();
    return;
  }
  app.classList.remove('bare');
  renderRail();
  switch (ui.tab) {
    case 'radar': renderRadar(); break;
    case 'chats': renderChats(); break;
    case 'here': renderHere(); break;
    case 'games': renderGames(); break;
    case 'profile': if (!isTextField(document.activeElement)) renderProfile(); break;
    case 'settings': renderSettings(); break;
  }
}

var RAIL_TABS = [
  ['radar', 'Radar', 'Radar'],
  ['chats', 'Chat', 'Chats'],
  ['here', 'Users', 'Here'],
  ['games', 'Games', 'Games']
];
var LIVE_RADIO = 'Looking for people nearby';

function railCounts() {
  var chats = 0;
  var here = 0;
  (S.chats || []).forEach(function (c) {
    if (c.id === ROOM) here = c.unread || 0;
    else chats += c.unread || 0;
  });
  var games = S.ext && S.ext.games && S.ext.games.waiting ? S.ext.games.waiting : 0;
  return { radar: 0, chats: chats, here: here, games: games };
}

var railMarkup = null;

function renderRail() {
  var counts = railCounts();
  var h = '<div class="brand"><img src="assets/sor/logo.svg" alt=""><span>sorvane</span></div><nav class="nav">';
  RAIL_TABS.forEach(function (t) {
    var n = counts[t[0]];
    // Narrow windows hide the labels: the name and the count stay on the button.
    h += '<button class="rail-item' + (ui.tab === t[0] ? ' on' : '') + '" data-act="tab" data-tab="' + t[0] + '" title="' + t[2] +
      '" aria-label="' + t[2] + (n ? ' ' + esc(n) : '') + '"' + (ui.tab === t[0] ? ' aria-current="page"' : '') + '>' +
      icon(t[1]) + '<span class="label">' + t[2] + '</span>' +
      (n ? ' <span class="count">' + esc(n) + '</span>' : '') + '</button>';
  });
  var radio = S.radio || '';
  var line = !S.me || S.me.visible !== false
    ? (S.mesh_count ? esc(S.mesh_count) + ' in reach' : 'On the air')
    : 'Ghost mode';
  var status = radio ? esc(radio) : 'Starting Bluetooth…';
  h += '</nav><div class="radio" title="' + line + ' · ' + status + '"><span class="dot' + (radio === LIVE_RADIO ? ' live' : '') + '"></span>' +
    '<div class="radio-text"><b>' + line + '</b><span>' + status + '</span></div></div>';
  // Rewritten only when it changed, so a hover or a press in progress survives.
  if (h === railMarkup && $('#rail').firstElementChild) return;
  railMarkup = h;
  $('#rail').innerHTML = h;
}

function renderGames() {
  if (typeof window.gamesPage === 'function') {
    window.gamesPage();
    return;
  }
  MAIN.html = '<div class="page"><div class="page-in"><h1 class="two-tone">Games<span>Play with people nearby</span></h1></div></div>';
}

// ---- screens drawn by their own parts of the page; plain frames until then ----

function renderWelcome() {
  if (!ui.form) startForm();
  MAIN.html = welcomePage();
}

function renderRadar() {
  MAIN.html = radarPage();
}

function renderChats() {
  var keep = keepComposer();
  keepPane();
  var field = $('#search');
  var sel = field && document.activeElement === field ? [field.selectionStart, field.selectionEnd] : null;
  MAIN.html = '<div class="chats"><div class="list">' + renderList() + '</div><section class="convo-panel" id="convo"></section></div>';
  field = $('#search');
  if (sel && field && document.activeElement !== field) {
    field.focus();
    field.setSelectionRange(sel[0], sel[1]);
  }
  renderConvo(keep, !!sel);
}

function renderHere() {
  if (ui.here === 'board') {
    renderBoard();
    return;
  }
  var keep = keepComposer();
  keepPane();
  MAIN.html = '<div class="here-wrap">' + hereSwitch() + '<section class="convo-panel" id="convo"></section></div>';
  renderConvo(keep);
}

function renderProfile() {
  if (!ui.form) startForm();
  MAIN.html = profilePage();
}

function renderSettings() {
  MAIN.html = settingsPage();
}

function renderBoard() {
  MAIN.html = '<div class="here-wrap">' + hereSwitch() + '<div id="board" class="convo board-page">' +
    (typeof window.boardBody === 'function' ? window.boardBody() : '') + '</div></div>';
}

function startForm() {
  var me = (S && S.me) || {};
  ui.form = {
    name: me.name || '',
    status: me.status || '',
    emoji: EMOJI.indexOf(me.emoji) >= 0 ? me.emoji : '😎',
    color: me.color || 0,
    gender: me.gender || '',
    interests: (me.interests || []).slice(),
    visible: me.visible !== false
  };
}

function closeSheet() {
  var sh = $('#sheet');
  sh.hidden = true;
  sh.innerHTML = '';
}

// ---- chat list, Here and search ----

function scalars(s) {
  return Array.from(s).length;
}

// The search shows once the trimmed query has two characters; shorter ones
// never reach the back end.
function searching() {
  return scalars(ui.query.trim()) >= 2;
}

function ofKind(c, kind) {
  if (c.id === ROOM) return false;
  if (kind === 'groups') return !!c.group;
  if (kind === 'people') return !c.group;
  return true;
}

function emptyState(img, title, text) {
  return '<div class="empty"><img src="assets/sor/' + img + '.webp" alt=""><div class="empty-title">' + title +
    '</div><div class="sub">' + text + '</div></div>';
}

var CHAT_KINDS = [['all', 'All'], ['people', 'People'], ['groups', 'Groups']];

function renderList() {
  var kind = ui.chatKind || 'all';
  var rows = (S && S.chats) || [];
  var h = '<div class="list-head"><h2>Chats</h2><button class="ib" data-act="new-group" title="New group">' +
    icon('Users') + '</button></div>' +
    '<label class="search-box">' + icon('Search', 'sm') + '<input id="search" class="search-field" type="text" maxlength="40"' +
    ' autocomplete="off" spellcheck="false" placeholder="Search people and messages" value="' + esc(ui.query) + '"></label>';
  if (!searching()) {
    h += '<div class="seg kind">';
    CHAT_KINDS.forEach(function (k) {
      var n = 0;
      rows.forEach(function (c) { if (!c.archived && ofKind(c, k[0])) n += c.unread || 0; });
      h += '<button' + (kind === k[0] ? ' class="on"' : '') + ' data-act="chat-kind" data-v="' + k[0] + '">' + k[1] +
        (n ? '<span class="badge">' + esc(n) + '</span>' : '') + '</button>';
    });
    h += '</div>';
  }
  return h + '<div class="scroll">' + (searching() && ui.found ? searchResults(ui.query.trim()) : chatList(kind, rows)) + '</div>';
}

function chatList(kind, rows) {
  rows = rows.filter(function (c) { return ofKind(c, kind); });
  var open = rows.filter(function (c) { return !c.archived; });
  var archived = rows.filter(function (c) { return c.archived; });
  var requests = open.filter(function (c) { return c.request; });
  var rest = open.filter(function (c) { return !c.request; });
  var h = '';
  if (requests.length) {
    h += '<div class="section-title">Message requests</div>' + requests.map(chatRow).join('');
    if (rest.length) h += '<div class="section-title">Chats</div>';
  }
  h += rest.map(chatRow).join('');
  if (!open.length) {
    h += kind === 'groups'
      ? emptyState('sor_party', 'No groups yet', 'Start one with the people button above.')
      : emptyState('sor_coffee', 'No chats yet', 'Say hi to someone on the radar.');
  }
  if (archived.length) {
    h += '<button class="archived-head' + (ui.archived ? ' open' : '') + '" data-act="toggle-archived">' + icon('Archive', 'sm') +
      '<span>Archived (' + archived.length + ')</span>' + icon('Chevron', 'sm chev') + '</button>';
    if (ui.archived) h += archived.map(chatRow).join('');
  }
  return h;
}

function chatRow(c) {
  var id = esc(c.id);
  // The row's own button and its More button sit side by side: one control
  // never holds another, so each is reached and named on its own.
  return '<div class="row' + (c.id === ui.chat ? ' on' : '') + '" data-id="' + id + '">' +
    '<div class="row-open" role="button" tabindex="0" data-act="open" data-id="' + id + '"' +
    (c.id === ui.chat ? ' aria-current="true"' : '') + '>' + avatar(c, 46, !!c.reachable) +
    '<div class="row-main"><div class="top">' + (c.pinned ? icon('Pin', 'sm pin') : '') + '<b>' + esc(c.name) + '</b>' +
    '<span class="time">' + (c.ts ? esc(when(c.ts)) : '') + '</span></div>' +
    '<div class="second">' + (c.mine ? statusIcon(c) : '') + '<span class="snippet">' + esc(c.snippet) + '</span>' +
    (c.unread ? '<span class="badge">' + esc(c.unread) + '</span>' : '') + '</div></div></div>' +
    '<button class="row-more" data-act="row-menu" data-id="' + id + '" title="More" aria-label="More for ' + esc(c.name) + '">' +
    icon('More', 'sm') + '</button></div>';
}

function searchResults(q) {
  var f = ui.found;
  var people = f.people || [];
  var hits = f.messages || [];
  if (!people.length && !hits.length) {
    return '<div class="empty"><div class="empty-title">Nothing found</div><div class="sub">Try another name or word.</div></div>';
  }
  var h = '';
  if (people.length) {
    h += '<div class="section-title">People</div>';
    people.forEach(function (p) {
      h += '<div class="person" role="button" tabindex="0" data-act="open" data-id="' + esc(p.id) + '">' + avatar(p, 40) +
        '<div class="row-main"><b>' + highlight(p.name, q) + '</b><div class="sub">' + esc(p.status) + '</div></div></div>';
    });
  }
  if (hits.length) {
    h += '<div class="section-title">Messages</div>';
    hits.forEach(function (m) {
      h += '<div class="row hit" role="button" tabindex="0" data-act="open" data-id="' + esc(m.convo) + '" data-jump="' + esc(m.id) + '">' +
        avatar(m, 40) + '<div class="row-main"><div class="top"><b>' + esc(m.name) + '</b><span class="time">' + esc(when(m.ts)) +
        '</span></div><div class="second"><span class="snippet">' + highlight(m.body, q) + '</span></div></div></div>';
    });
  }
  return h;
}

// Lower-casing may change a text's length ("İ" becomes two code units), which
// would move the marks off the letters they belong to; a character whose lower
// case is longer or shorter stays as it is, so both texts keep their offsets.
function foldCase(s) {
  var out = '';
  for (var ch of s) {
    var l = ch.toLowerCase();
    out += l.length === ch.length ? l : ch;
  }
  return out;
}

function highlight(text, q) {
  text = text === null || text === undefined ? '' : String(text);
  q = q === null || q === undefined ? '' : String(q);
  if (!q) return esc(text);
  var t = foldCase(text);
  var k = foldCase(q);
  var h = '';
  var i = 0;
  var j;
  while ((j = t.indexOf(k, i)) >= 0) {
    h += esc(text.slice(i, j)) + '<mark>' + esc(text.slice(j, j + k.length)) + '</mark>';
    i = j + k.length;
  }
  return h + esc(text.slice(i));
}

var searchRound = 0;

function searchInput(field) {
  ui.query = field.value;
  clearTimeout(ui.searchTimer);
  ui.searchTimer = setTimeout(runSearch, 160);
}

async function runSearch() {
  ui.searchTimer = null;
  // An answer that comes back after a newer search started is dropped.
  var round = ++searchRound;
  var found = searching() ? await call('search', { q: ui.query }) : null;
  if (round !== searchRound) return;
  ui.found = found;
  render();
}

function hereSwitch() {
  var h = '<div class="seg here-switch">';
  [['room', 'Room'], ['board', 'Board']].forEach(function (x) {
    var on = ui.here === x[0];
    h += '<button' + (on ? ' class="on"' : '') + ' data-act="here-tab" data-v="' + x[0] + '"><img src="assets/glyph/' + x[1] +
      (on ? '_blue' : '') + '.webp" alt="">' + x[1] + '</button>';
  });
  return h + '</div>';
}

// ---- the conversation and the composer ----

var STICKERS = [
  ['hi', '👋', 'Hi'], ['love', '😍', 'Love'], ['lol', '😂', 'LOL'], ['wow', '😮', 'Wow'], ['cool', '😎', 'Cool'],
  ['sleepy', '😴', 'Sleepy'], ['party', '🥳', 'Party'], ['sad', '😢', 'Sad'], ['angry', '😠', 'Grr'],
  ['thumbs', '👍', 'Nice'], ['ping', '📶', 'Ping'], ['ok', '👌', 'OK'], ['thanks', '🙏', 'Thanks'],
  ['think', '🤔', 'Hmm'], ['yes', '✅', 'Yes'], ['no', '🙅', 'Nope'], ['bye', '👋', 'Bye'], ['coffee', '☕', 'Coffee']
].map(function (s) { return { key: s[0], emoji: s[1], label: s[2] }; });
var STICKER_KEYS = new Map(STICKERS.map(function (s) { return [s.key, s]; }));

// One emoji per blank-separated entry; some are sequences with a variation
// selector or a joiner (the eye in a speech bubble is U+1F441 U+FE0F U+200D
// U+1F5E8 U+FE0F).
var EMOJI_SETS = [
  ['Smileys', '😀 😃 😄 😁 😆 😅 🤣 😂 🙂 🙃 😉 😊 😇 🥰 😍 🤩 😘 😗 😚 😋 😛 😜 🤪 😝 🤑 🤗 🤭 🤫 🤔 🤐 🤨 😐 😑 😶 😏 😒 🙄 😬 😌 😔 😪 🤤 😴 😷 🤒 🤕 🤢 🤮 🥵 🥶 🥴 😵 🤯 🤠 🥳 😎 🤓 🧐 😕 😟 🙁 😮 😯 😲 😳 🥺 😦 😧 😨 😰 😥 😢 😭 😱 😖 😣 😞 😓 😩 😫 🥱 😤 😡 😠 🤬 😈 👿 💀 💩 🤡 👻 👽 🤖'],
  ['Gestures', '👋 🤚 🖐️ ✋ 🖖 👌 🤌 🤏 ✌️ 🤞 🤟 🤘 🤙 👈 👉 👆 👇 ☝️ 👍 👎 ✊ 👊 🤛 🤜 👏 🙌 👐 🤲 🤝 🙏 ✍️ 💪 🦾 👀 👁️ 🧠 🫶 💅 🤳'],
  ['Hearts', '❤️ 🧡 💛 💚 💙 💜 🖤 🤍 🤎 💔 ❣️ 💕 💞 💓 💗 💖 💘 💝 💟 ✨ 💫 ⭐ 🌟 🔥 💥 💯 ✅ ❌ ❓ ❗ 💤 💬 \u{1F441}\u{FE0F}\u{200D}\u{1F5E8}\u{FE0F} 🎉 🎊 🎈'],
  ['Animals', '🐶 🐱 🐭 🐹 🐰 🦊 🐻 🐼 🐨 🐯 🦁 🐮 🐷 🐸 🐵 🐔 🐧 🐦 🐤 🦆 🦅 🦉 🦇 🐺 🐗 🐴 🦄 🐝 🐛 🦋 🐌 🐞 🐢 🐍 🦎 🐙 🦑 🦀 🐠 🐟 🐬 🐳 🐋 🦈 🐊 🐘 🦒 🦘 🐕 🐈 🌵 🌲 🌴 🍀 🌸 🌻 🌹 🌷 🍁 🍄 🌙 ☀️ 🌈 ☁️ ❄️ ⚡ 🌊'],
  ['Food', '🍏 🍎 🍐 🍊 🍋 🍌 🍉 🍇 🍓 🫐 🍒 🍑 🥭 🍍 🥥 🥝 🍅 🥑 🌶️ 🌽 🥕 🥐 🍞 🧀 🥚 🍳 🥞 🥓 🍔 🍟 🍕 🌭 🥪 🌮 🌯 🥗 🍝 🍜 🍣 🍱 🍦 🍩 🍪 🎂 🍰 🍫 🍿 ☕ 🍵 🧃 🥤 🍺 🍷 🍸'],
  ['Things', '⚽ 🏀 🏈 ⚾ 🎾 🏐 🎱 🏓 🎯 🎮 🎲 🧩 🎸 🎹 🎧 🎤 🎬 📷 📱 💻 ⌚ 💡 🔦 📚 ✏️ 📌 📍 🔑 🎁 🧸 🚗 🚕 🚌 🚲 🛴 ✈️ 🚀 ⛵ 🏝️ 🏠 🏫 ⛺ 🗺️ 🧭 ⏰ 🎵 🎶']
].map(function (g) { return [g[0], g[1].split(' ')]; });

function paneId() {
  return ui.tab === 'here' ? ROOM : ui.chat;
}

function own(o, k) {
  return o && typeof o === 'object' && Object.prototype.hasOwnProperty.call(o, k) ? o[k] : undefined;
}

function nameOf(v, id) {
  var n = own(v.names, id);
  return typeof n === 'string' && n ? n : 'Someone';
}

function findMessage(v, id) {
  var list = (v && v.messages) || [];
  for (var i = list.length - 1; i >= 0; i--) if (list[i].id === id) return list[i];
  return null;
}

function parseJson(s) {
  try {
    var v = JSON.parse(s);
    return v && typeof v === 'object' ? v : null;
  } catch (e) {
    return null;
  }
}

// A group the user has left takes nothing more from this window.
function leftGroup() {
  return paneId() !== ROOM && !!chatView && chatView.id === paneId() && !!chatView.group && !chatView.group.active;
}

function keepComposer() {
  var ta = $('#compose');
  if (!ta) return null;
  return { text: ta.value, focus: document.activeElement === ta, start: ta.selectionStart, end: ta.selectionEnd,
    convo: ta.dataset.convo };
}

// The pane's scroll state, taken before a page around it is replaced, so the
// new pane can keep the place the reader was at.
var paneKept = null;

function keepPane() {
  var list = $('#msgs');
  var pick = $('#convo .picker-body');
  if (pick) ui.pickScroll = pick.scrollTop;
  paneKept = list ? { convo: list.dataset.convo, end: atListEnd(list), top: list.scrollTop, place: listPlace(list) } : null;
}

// The first entry of the list that reaches into view, and how far its top is
// from the list's top edge.
function listPlace(list) {
  var kids = list.children;
  var edge = list.getBoundingClientRect().top;
  var lo = 0;
  var hi = kids.length - 1;
  var at = -1;
  while (lo <= hi) {
    var mid = (lo + hi) >> 1;
    if (kids[mid].getBoundingClientRect().bottom > edge) {
      at = mid;
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  if (at < 0 || !kids[at].id) return null;
  return { id: kids[at].id, offset: kids[at].getBoundingClientRect().top - edge };
}

function restorePlace(list, end, top, place) {
  if (end) {
    list.scrollTop = list.scrollHeight;
    return;
  }
  var el = place ? document.getElementById(place.id) : null;
  if (!el || el.parentNode !== list) {
    list.scrollTop = top;
    return;
  }
  list.scrollTop = top;
  list.scrollTop += el.getBoundingClientRect().top - list.getBoundingClientRect().top - place.offset;
}

function atListEnd(list) {
  return list.scrollHeight - list.scrollTop - list.clientHeight < 80;
}

function renderConvo(keep, quiet) {
  var box = $('#convo');
  var kept = paneKept;
  paneKept = null;
  if (!box) return;
  var id = paneId();
  var v = chatView;
  var h;
  if (!id || !v || v.id !== id) {
    h = emptyState('sor_love', 'Pick a chat', 'Or find someone on the radar and wave.');
    if (box.paneHtml !== h) {
      box.innerHTML = h;
      box.paneHtml = h;
    }
    return;
  }
  var list = $('#msgs', box);
  var end = true;
  var top = 0;
  var place = null;
  if (list && list.dataset.convo === id) {
    end = atListEnd(list);
    top = list.scrollTop;
    if (!end) place = listPlace(list);
  } else if (!list && kept && kept.convo === id) {
    end = kept.end;
    top = kept.top;
    place = kept.place;
  }
  var pick = $('.picker-body', box);
  if (pick) ui.pickScroll = pick.scrollTop;
  lazyOld = end;
  h = convoHead(id, v) + requestBanner(id, v) + '<div id="msgs" data-convo="' + esc(id) + '">' + renderMessages(v) + '</div>' +
    '<div class="typing-line">' + (v.typing ? esc((v.peer && v.peer.name) || 'Someone') + ' is typing…' : '') + '</div>' +
    composerHtml(id, v);
  // Unchanged: the pane stays as it is, hover, caret and all.
  if (box.paneHtml === h) return;
  box.innerHTML = h;
  box.paneHtml = h;
  pick = $('.picker-body', box);
  if (pick) pick.scrollTop = ui.pickScroll || 0;
  var ta = $('#compose', box);
  var editing = ui.editing ? findMessage(v, ui.editing) : null;
  if (keep && keep.convo === id) {
    ta.value = keep.text;
    // The selection comes back even without the focus: the picker's emoji
    // go where the caret was.
    ta.setSelectionRange(keep.start, keep.end);
    if (keep.focus && !quiet) ta.focus();
  } else if (editing) {
    ta.value = editing.body;
    if (!quiet) ta.focus();
  } else {
    ta.value = own(ui.draft, id) || '';
  }
  autosize(ta);
  messageStop($('#msgs', box));
  // Photos take their size before the reader's place is found again.
  if (typeof paintMedia === 'function') paintMedia(box);
  restorePlace($('#msgs', box), end, top, place);
}

function headButton(ic, title, act, id, on) {
  return '<button class="ib' + (on ? ' on' : '') + '" data-act="' + act + '" data-id="' + id + '" title="' + title + '">' + icon(ic) + '</button>';
}

function convoHead(id, v) {
  if (id === ROOM) {
    return '<header class="convo-head"><img class="room-av" src="assets/sor/room.webp" alt="">' +
      '<div class="who-col"><div class="who convo-name">Here</div>' +
      '<div class="sub">Everyone within two hops · posts fade after an hour</div></div></header>';
  }
  var p = v.peer || {};
  var pid = esc(id);
  var live = v.reachable ? ' on' : '';
  var g = v.group;
  var act = g ? 'members' : 'person';
  var sub;
  if (g) {
    var n = (g.members || []).length;
    sub = v.typing ? 'someone is typing…'
      : g.active ? n + (n === 1 ? ' member' : ' members') + (g.reachable ? ' · ' + g.reachable + ' nearby' : '')
        : "You're no longer in this group";
  } else {
    sub = v.typing ? 'typing…'
      : !v.reachable ? 'Not in range: messages wait and send when you meet'
        : v.hops > 1 ? 'Reachable through the mesh, ' + v.hops + ' hops' : 'Nearby now';
  }
  var tools = g
    ? headButton('Users', 'Members', 'members', pid) + headButton('More', 'More', 'chat-menu', pid)
    : headButton('Wave', 'Wave', 'wave', pid) + headButton('Timer', 'Disappearing messages', 'timer', pid, !!p.timer) +
      headButton('Shield', 'Safety code', 'person', pid, !!p.verified) + headButton('More', 'More', 'chat-menu', pid);
  // The picture repeats the name's button for the pointer; the keyboard stops at the name only.
  return '<header class="convo-head"><button class="av-btn" data-act="' + act + '" data-id="' + pid + '" tabindex="-1" aria-hidden="true">' +
    avatar(p, 44, !!v.reachable) +
    '</button><div class="who-col"><button class="who convo-name" data-act="' + act + '" data-id="' + pid + '">' + esc(p.name) +
    '</button><div class="sub' + live + '" title="' + esc(sub) + '">' + esc(sub) + '</div></div><div class="head-tools">' + tools + '</div></header>';
}

function requestBanner(id, v) {
  if (id === ROOM || v.group || !v.request) return '';
  if (!(v.messages || []).some(function (m) { return !m.mine; })) return '';
  var pid = esc(id);
  return '<div class="banner"><div><b>' + esc((v.peer && v.peer.name) || 'Someone') + '</b> wants to chat. ' +
    "They won't know you've read their messages until you accept.</div><div class=\"banner-acts\">" +
    '<button class="btn ghost" data-act="block" data-id="' + pid + '">Block</button>' +
    '<button class="btn" data-act="accept" data-id="' + pid + '">Accept</button></div></div>';
}

var TIME_FORMAT = new Intl.DateTimeFormat([], { hour: '2-digit', minute: '2-digit' });

function dayKey(ms) {
  var d = new Date(ms);
  return d.getFullYear() * 512 + d.getMonth() * 32 + d.getDate();
}

// Icons repeated on every message take their image from a class of the style
// sheet: a long chat would otherwise carry thousands of inline mask styles,
// which makes opening it slow.
function listIcon(name, cls) {
  return '<i class="i ic-' + name + (cls ? ' ' + cls : '') + '"></i>';
}

// The tools are reached from their message (Enter), not by Tab: a long chat
// would otherwise be hundreds of stops between the header and the composer.
function tool(ic, title, act, id) {
  return '<button data-act="' + act + '" data-id="' + id + '" tabindex="-1" title="' + title + '">' + listIcon(ic, 'sm') + '</button>';
}

// The message list is one stop for Tab: the message the keyboard was last on
// in this conversation (else the newest) carries it, and the controls inside
// the messages are left out; the others are reached by the arrow keys.
function messageStop(list) {
  if (!list) return;
  list.querySelectorAll('.m-in :is(button, [href], input, select, textarea, [tabindex]):not([tabindex="-1"])')
    .forEach(function (el) { el.tabIndex = -1; });
  var at = ui.msgAt && ui.msgAt.convo === list.dataset.convo ? document.getElementById('m-' + ui.msgAt.id) : null;
  if (!at || !list.contains(at) || !at.classList.contains('m')) at = lastMessage(list);
  if (at) at.tabIndex = 0;
}

function lastMessage(list) {
  var el = list.lastElementChild;
  while (el && !el.classList.contains('m')) el = el.previousElementSibling;
  return el;
}

function moveMessageStop(m) {
  var list = m.parentNode;
  if (!list || list.id !== 'msgs') return;
  list.querySelectorAll('.m[tabindex="0"]').forEach(function (el) { if (el !== m) el.tabIndex = -1; });
  m.tabIndex = 0;
  ui.msgAt = { convo: list.dataset.convo, id: m.id.slice(2) };
}

var lazyOld = true;

function renderMessages(v) {
  var msgs = v.messages || [];
  var room = v.id === ROOM;
  if (!msgs.length) {
    return room
      ? emptyState('sor_party', 'The Here room', 'Everyone within two hops sees what you post here. Posts fade after an hour.')
      : emptyState('sor_hi', 'Say hi', 'Messages are end-to-end encrypted and travel only over Bluetooth.');
  }
  var named = room || !!v.group;
  var now = Date.now();
  var h = '';
  var prev = null;
  var day = null;
  // Drawn for reading at the end, all but the newest entries may skip layout
  // until they come into view; drawn for someone reading further up, all are
  // laid out, so the place found again is exact.
  var near = lazyOld ? msgs.length - 40 : 0;
  msgs.forEach(function (m, i) {
    var mid = esc(m.id);
    var far = i < near ? ' far' : '';
    var d = dayKey(m.ts);
    if (d !== day) {
      h += '<div class="day-row' + far + '" id="d-' + mid + '"><span class="day">' + esc(dayLabel(m.ts)) + '</span></div>';
      day = d;
      prev = null;
    }
    if (m.kind === 'sys') {
      h += '<div class="sys' + far + '" id="m-' + mid + '">' + esc(m.body) + '</div>';
      prev = null;
      return;
    }
    var cont = !!prev && prev.sender === m.sender && m.ts - prev.ts < 300000;
    var from = named && !m.mine && !cont;
    var tools = '';
    if (m.kind !== 'deleted') {
      var editable = m.mine && (m.kind === 'text' || m.kind === 'room') && now - m.ts < 900000;
      tools = '<div class="tools">' + tool('Smile', 'React', 'react-pop', mid) + tool('Reply', 'Reply', 'reply', mid) +
        (editable ? tool('Pencil', 'Edit', 'edit', mid) : '') + tool('Trash', 'Delete', 'delete', mid) + '</div>';
    }
    h += '<div class="m' + far + (m.mine ? ' mine' : '') + (cont ? ' cont' : '') + (from ? ' has-from' : '') + '" id="m-' + mid + '" tabindex="-1">' +
      (from ? '<div class="from">' + esc(nameOf(v, m.sender)) + '</div>' : '') +
      '<div class="m-in">' + messageBody(m, v) + reactionsHtml(m) +
      '<div class="meta">' + (m.edited ? 'Edited · ' : '') + esc(TIME_FORMAT.format(new Date(m.ts))) + statusIcon(m) + '</div>' +
      tools + '</div></div>';
    prev = m;
  });
  return h;
}

function reactionsHtml(m) {
  var counts = new Map();
  var r = m.reactions || {};
  Object.keys(r).forEach(function (k) {
    var e = r[k];
    if (typeof e !== 'string' || e.startsWith('v:')) return;
    counts.set(e, (counts.get(e) || 0) + 1);
  });
  if (!counts.size) return '';
  var h = '<div class="reactions">';
  counts.forEach(function (n, e) {
    h += '<span>' + emojiArt(e, 'r-img') + (n > 1 ? '<b>' + n + '</b>' : '') + '</span>';
  });
  return h + '</div>';
}

function voteOf(value) {
  var x = typeof value === 'string' ? /^v:(\d+)$/.exec(value) : null;
  return x ? Number(x[1]) : -1;
}

function splitSticker(body) {
  var b = typeof body === 'string' ? body : '';
  var tab = b.indexOf('\t');
  return tab < 0 ? { handle: b, emoji: '' } : { handle: b.slice(0, tab), emoji: b.slice(tab + 1) };
}

function messageBody(m, v) {
  var body = typeof m.body === 'string' ? m.body : '';
  switch (m.kind) {
    case 'deleted':
      return '<div class="bubble deleted">' + (m.mine ? 'You deleted this message' : 'This message was deleted') + '</div>';
    case 'wave':
      return '<div class="wave-big">👋</div>';
    case 'sticker': {
      var st = splitSticker(body);
      var key = st.handle.replace(/^sor:/, '').split('@')[0];
      var known = STICKER_KEYS.get(key);
      return known
        ? '<div class="sticker"><img src="assets/sticker/' + known.key + '.webp" alt="' + esc(st.emoji) + '"></div>'
        : '<div class="sticker-text">' + esc(st.emoji || '🙂') + '</div>';
    }
    case 'poll': {
      var p = parseJson(body);
      if (!p) return '';
      var opts = Array.isArray(p.o) ? p.o : [];
      var votes = opts.map(function () { return 0; });
      var r = m.reactions || {};
      Object.keys(r).forEach(function (k) {
        var i = voteOf(r[k]);
        if (i >= 0 && i < votes.length) votes[i]++;
      });
      var mine = voteOf(own(r, S && S.id));
      return '<div class="poll"><b class="poll-q">' + esc(p.q) + '</b>' + opts.map(function (o, i) {
        return '<button class="opt' + (i === mine ? ' voted' : '') + '" data-act="vote" data-id="' + esc(m.id) + '" data-opt="' + i + '">' +
          '<span>' + esc(o) + '</span><b>' + votes[i] + '</b></button>';
      }).join('') + '</div>';
    }
    case 'image':
    case 'file':
    case 'voice': {
      if (typeof window.mediaBody === 'function') return window.mediaBody(m, v);
      var meta = parseJson(body) || {};
      var label = m.kind === 'image' ? 'Photo' : m.kind === 'voice' ? 'Voice message'
        : (typeof meta.name === 'string' && plainName(meta.name) ? plainName(meta.name) : 'File');
      var thumb = typeof meta.thumb === 'string' && /^[A-Za-z0-9+/]+=*$/.test(meta.thumb)
        ? '<img class="thumb" src="data:image/webp;base64,' + meta.thumb + '" alt="">'
        : '<span class="thumb-icon">' + icon(m.kind === 'image' ? 'Image' : m.kind === 'voice' ? 'Mic' : 'File') + '</span>';
      return '<div class="media-card">' + thumb + '<div class="media-text"><b>' + esc(label) + '</b>' +
        '<div class="sub">Open it in Sorvane on your phone</div></div></div>';
    }
    default: {
      var quote = '';
      if (m.reply_to) {
        quote = '<button class="quote" data-act="jump" data-id="' + esc(m.reply_to) + '"><b>' + esc(nameOf(v, m.quote_author)) +
          '</b> <span>' + esc(m.quote) + '</span></button>';
      }
      return '<div class="bubble">' + quote + '<span class="text">' + esc(body) + '</span></div>';
    }
  }
}

function statusIcon(m) {
  if (!m.mine) return '';
  var s = m.status || 0;
  if (s >= 3) return listIcon('CheckCheck', 'sm tick read');
  if (s === 2) return listIcon('CheckCheck', 'sm tick');
  if (s === 1) return listIcon('Check', 'sm tick');
  return listIcon('Clock', 'sm tick');
}

function quoteOf(m) {
  var body = typeof m.body === 'string' ? m.body : '';
  switch (m.kind) {
    case 'image':
      return 'Photo';
    case 'voice': {
      var secs = Math.floor(Number((parseJson(body) || {}).dur) / 1000);
      if (!(secs > 0)) secs = 0;
      return 'Voice message (' + Math.floor(secs / 60) + ':' + String(secs % 60).padStart(2, '0') + ')';
    }
    case 'file': {
      var name = (parseJson(body) || {}).name;
      return typeof name === 'string' && name ? name : 'File';
    }
    case 'sticker':
      return 'Sticker ' + splitSticker(body).emoji;
    case 'poll': {
      var p = parseJson(body);
      return p ? 'Poll: ' + (p.q === undefined || p.q === null ? '' : String(p.q)) : 'Poll';
    }
    default:
      return body;
  }
}

function composerHtml(id, v) {
  var g = id === ROOM ? null : v.group;
  var left = !!(g && !g.active);
  var h = '<div class="composer">' + (ui.stickers && !left ? pickerHtml() : '');
  var edited = ui.editing ? findMessage(v, ui.editing) : null;
  var replied = !edited && ui.reply ? findMessage(v, ui.reply) : null;
  if (edited) {
    h += '<div class="mode-bar">' + icon('Pencil', 'sm') + '<span class="mode-text">Editing message</span>' +
      '<button class="ib" data-act="cancel-edit" title="Close">' + icon('Close', 'sm') + '</button></div>';
  } else if (replied) {
    h += '<div class="mode-bar">' + icon('Reply', 'sm') + '<span class="mode-text">Replying to <b>' + esc(nameOf(v, replied.sender)) +
      '</b>: ' + esc(quoteOf(replied)) + '</span><button class="ib" data-act="cancel-reply" title="Close">' + icon('Close', 'sm') + '</button></div>';
  }
  var hint = id === ROOM ? 'Post to everyone here'
    : g ? (g.active ? 'Message ' + ((v.peer && v.peer.name) || '') : 'You left this group')
      : v.reachable ? 'Message' : 'Message (sends when you meet)';
  var extras = typeof window.composerExtras === 'function' ? window.composerExtras(id, v) || '' : '';
  // Nothing can be sent to a group one has left: the picker stays shut.
  return h + '<div class="input-row"><button class="ib' + (ui.stickers && !left ? ' on' : '') + '" data-act="stickers" title="' +
    (left ? 'You left this group' : 'Emoji and stickers') + '" aria-label="Emoji and stickers"' + (left ? ' disabled' : '') + '>' +
    icon('Smile') + '</button>' + extras +
    '<textarea id="compose" rows="1" data-convo="' + esc(id) + '" data-max="' + (id === ROOM ? 500 : 2000) + '" placeholder="' + esc(hint) + '"' +
    (g && !g.active ? ' disabled' : '') + '></textarea>' +
    '<button id="send" class="send" data-act="send" title="Send">' + icon('Send') + '</button></div></div>';
}

function pickerHtml() {
  var tab = ui.pickTab === 'stickers' ? 'stickers' : 'emoji';
  var h = '<div id="picker"><div class="seg pick-tabs">' +
    '<button' + (tab === 'emoji' ? ' class="on"' : '') + ' data-act="pick-tab" data-v="emoji">Emoji</button>' +
    '<button' + (tab === 'stickers' ? ' class="on"' : '') + ' data-act="pick-tab" data-v="stickers">Stickers</button></div>' +
    '<div class="picker-body">';
  if (tab === 'emoji') {
    EMOJI_SETS.forEach(function (g) {
      h += '<div class="pick-title">' + g[0] + '</div><div class="emoji-grid">' + g[1].map(function (e) {
        return '<button data-act="put-emoji" data-e="' + e + '">' + e + '</button>';
      }).join('') + '</div>';
    });
  } else {
    h += '<div class="sticker-grid">' + STICKERS.map(function (s) {
      return '<button data-act="sticker" data-pose="' + s.key + '" data-emoji="' + s.emoji + '" title="' + s.label + '">' +
        '<img src="assets/sticker/' + s.key + '_still.webp" alt="' + s.label + '"></button>';
    }).join('') + '</div>';
  }
  return h + '</div></div>';
}

// Characters are counted as Unicode scalar values, as the back end counts them.
function clipComposer(ta) {
  var max = Number(ta.dataset.max) || 0;
  if (!max || ta.value.length <= max) return;
  var cs = Array.from(ta.value);
  if (cs.length > max) ta.value = cs.slice(0, max).join('');
}

function putEmoji(e) {
  var ta = $('#compose');
  if (!ta || ta.disabled) return;
  var start = typeof ta.selectionStart === 'number' ? ta.selectionStart : ta.value.length;
  var end = typeof ta.selectionEnd === 'number' ? ta.selectionEnd : start;
  ta.value = ta.value.slice(0, start) + e + ta.value.slice(end);
  clipComposer(ta);
  ta.focus();
  var at = Math.min(start + e.length, ta.value.length);
  ta.setSelectionRange(at, at);
  autosize(ta);
}

function autosize(ta) {
  if (!ta) return;
  ta.style.height = 'auto';
  ta.style.height = Math.min(ta.scrollHeight, 160) + 'px';
  ta.style.overflowY = ta.scrollHeight > 160 ? 'auto' : 'hidden';
  var b = $('#send');
  if (b) b.disabled = ta.disabled || !ta.value.trim();
}

function composerInput(ta, ev) {
  if (!ev.isComposing) clipComposer(ta);
  autosize(ta);
  if (ta.value.trim() && ui.tab === 'chats' && ui.chat) {
    call('typing', { convo: ui.chat }).catch(function (e) { console.error('typing:', e); });
  }
}

// A click outside the open picker closes it without redrawing the pane.
function closePickerOutside(target) {
  if (!ui.stickers || !target.closest || target.closest('#picker, [data-act="stickers"]')) return;
  ui.stickers = false;
  var p = $('#picker');
  if (p) p.remove();
  var b = $('[data-act="stickers"].on');
  if (b) b.classList.remove('on');
}

function escapeKey() {
  var sheet = $('#sheet');
  if (sheet && !sheet.hidden) {
    closeSheet();
    return;
  }
  document.querySelectorAll('.react-pop, .pop-menu').forEach(function (el) { el.remove(); });
  if (ui.stickers) {
    ui.stickers = false;
    renderConvo(keepComposer());
  } else if (ui.reply || ui.editing) {
    ui.reply = null;
    ui.editing = null;
    renderConvo(keepComposer());
  }
}

function scrollToMessage(id, smooth) {
  var el = document.getElementById('m-' + id);
  if (el) el.scrollIntoView({ block: 'center', behavior: smooth ? 'smooth' : 'auto' });
}

async function openFromList(el) {
  var id = el.dataset.id;
  var jump = el.dataset.jump;
  // A hit in the room must land in the room, not on the Board.
  if (id === ROOM) ui.here = 'room';
  await openChat(id);
  if (jump) setTimeout(function () { scrollToMessage(jump, false); }, 60);
}

async function stickerAction(el) {
  var convo = paneId();
  ui.stickers = false;
  if (leftGroup()) {
    renderConvo(keepComposer());
    toast('You left this group');
    return;
  }
  await call('send', { convo: convo, kind: 'sticker', body: 'sor:' + el.dataset.pose + '\t' + el.dataset.emoji, replyTo: null });
}

function redrawPane() {
  renderConvo(keepComposer());
}

// ---- actions of the frame ----

async function switchTab(t) {
  saveDraft();
  ui.reply = null;
  ui.editing = null;
  ui.tab = t;
  if (t === 'here') {
    ui.chat = ROOM;
    chatView = await call('chat', { id: ROOM });
    await call('open_chat', { id: ROOM });
  } else if (t === 'chats') {
    if (ui.chat === ROOM) ui.chat = null;
    if (ui.chat) {
      chatView = await call('chat', { id: ui.chat });
      await call('open_chat', { id: ui.chat });
    }
  } else {
    await call('open_chat', { id: null });
  }
  if (t === 'profile') startForm();
  if (t === 'settings') ui.settings = null;
  render();
}

async function openChat(id) {
  closeSheet();
  ui.tab = id === ROOM ? 'here' : 'chats';
  if (ui.chat && ui.chat !== id) saveDraft();
  ui.chat = id;
  ui.reply = null;
  ui.editing = null;
  ui.stickers = false;
  chatView = await call('chat', { id: id });
  await call('open_chat', { id: id });
  render();
  var ta = $('#compose');
  if (ta) ta.focus();
}

function saveDraft() {
  var ta = $('#compose');
  if (ta && ui.chat && !ui.editing) ui.draft[ui.chat] = ta.value;
}

async function send() {
  var ta = $('#compose');
  if (!ta) return;
  var text = ta.value.trim();
  if (!text || leftGroup()) return;
  var convo = ui.tab === 'here' ? ROOM : ui.chat;
  ta.value = '';
  delete ui.draft[convo];
  var id = ui.editing;
  var reply = ui.reply || null;
  ui.editing = null;
  ui.reply = null;
  // The mode's bar goes now: an edit that changes nothing brings no change
  // from the back end, and so no redraw that would take it away.
  redrawPane();
  if (id) await call('edit', { id: id, text: text });
  else await call('send', { convo: convo, kind: 'text', body: text, replyTo: reply });
}

// ---- radar ----

// A hidden or minimised window shows nobody its sweep: it rests (app.css)
// until the window is seen again.
function markAway() { document.documentElement.classList.toggle('away', document.hidden); }
document.addEventListener('visibilitychange', markAway);
markAway();
// Set by the desktop shell when the window has no graphics device: every
// frame is then a repaint of the whole window on the processor, so the sweep
// moves in a few steps a second instead of at the display's rate (app.css).
if (window.__SORVANE_DRAWING__ === 'processor') {
  document.documentElement.classList.add('processor-drawing');
  // The sweep's ease-out in six held frames a cycle (one each 0.6 s); the
  // second circle's half-cycle delay falls on a frame, so both move in one
  // repaint. A timer, not an animation, so nothing runs between frames.
  const cycle = 3600, frames = 6;
  // Each frame's growth and fade, worked out once: ease-out is
  // cubic-bezier(0, 0, .58, 1), solved for its time by halving.
  const steps = [];
  for (let f = 0; f < frames; f++) {
    let lo = 0, hi = 1;
    for (let i = 0; i < 24; i++) {
      const m = (lo + hi) / 2;
      if (3 * (1 - m) * m * m * 0.58 + m * m * m < f / frames) lo = m; else hi = m;
    }
    const t = (lo + hi) / 2, e = 3 * (1 - t) * t * t + t * t * t;
    steps.push({ transform: 'translate(-50%, -50%) scale(' + (0.18 + 0.82 * e).toFixed(3) + ')', opacity: (0.9 * (1 - e)).toFixed(3) });
  }
  const still = matchMedia('(prefers-reduced-motion: reduce)');
  let frame = 0;
  setInterval(function () {
    frame = (frame + 1) % frames;
    if (document.hidden || still.matches) return;
    document.querySelectorAll('.sweep').forEach(function (el) {
      const step = steps[(frame + (el.classList.contains('late') ? frames / 2 : 0)) % frames];
      el.style.transform = step.transform;
      el.style.opacity = step.opacity;
    });
  }, cycle / frames);
}

// A person's spot depends only on the id, the place in the list, the hop count
// and the signal, so the same mesh gives the same markup and MAIN leaves the
// page (and its sweep) alone.
var RADAR_BLIPS = 14;

function spotAt(s) {
  s.x = 50 + s.r * Math.cos(s.a);
  s.y = 50 + s.r * Math.sin(s.a);
  return s;
}

// Bands agree with the back end's proximity labels, so a blip's ring matches
// the words beside it in the list.
function bandOf(p) {
  if (p.hops > 1) return 44;
  if (p.rssi === null || p.rssi === undefined) return 32;
  if (p.rssi >= -55) return 22;
  if (p.rssi >= -67) return 28;
  if (p.rssi >= -78) return 34;
  return 39;
}

function place(p, i) {
  var id = String(p.id || '');
  var h = 0;
  for (var k = 0; k < id.length; k++) h = (h * 31 + id.charCodeAt(k)) % 4294967296;
  var deg = (h % 360) + i * 47;
  return spotAt({ a: deg * Math.PI / 180, r: bandOf(p), x: 0, y: 0 });
}

// Pushes crowded spots apart along their own ring. Tags hang below the
// avatars, so vertical neighbours count as closer than they are.
function spread(spots) {
  for (var pass = 0; pass < 24; pass++) {
    var moved = false;
    for (var i = 0; i < spots.length; i++) {
      for (var j = i + 1; j < spots.length; j++) {
        var a = spots[i];
        var b = spots[j];
        if (Math.hypot(b.x - a.x, (b.y - a.y) * 1.6) >= 15) continue;
        var cross = (a.x - 50) * (b.y - 50) - (a.y - 50) * (b.x - 50);
        var turn = cross > 0 ? -0.09 : 0.09;
        a.a += turn;
        b.a -= turn;
        spotAt(a);
        spotAt(b);
        moved = true;
      }
    }
    if (!moved) break;
  }
  return spots;
}

function radarPage() {
  var me = S.me || {};
  var near = S.nearby || [];
  var shown = near.slice(0, RADAR_BLIPS);
  var spots = spread(shown.map(place));
  var blips = shown.map(function (p, i) {
    var far = p.hops > 1;
    return '<button class="blip' + (far ? ' far' : '') + '" data-act="person" data-id="' + esc(p.id) + '"' +
      ' data-x="' + spots[i].x.toFixed(2) + '" data-y="' + spots[i].y.toFixed(2) + '"' +
      ' title="' + esc(p.name) + ' · ' + esc(p.proximity) + '">' + avatar(p, far ? 42 : 54) +
      '<span class="tag">' + esc(p.name) + '</span></button>';
  }).join('');
  var quiet = '';
  var more = near.length - shown.length;
  if (more > 0) {
    quiet = '<span class="radar-more" role="note" aria-label="' + more + ' more nearby">+' + more + '</span>';
  }
  if (!near.length) {
    quiet = '<span class="radar-quiet">' + (me.visible === false
      ? 'Ghost mode: you can see, but nobody sees you' : 'Listening for Sorvane nearby…') + '</span>';
  }
  var direct = near.filter(function (p) { return p.hops === 1; }).length;
  var rest = near.length - direct;
  var rows = near.map(function (p) {
    // The distance keeps a line of its own, whole; the status goes below it.
    var sub = '<span class="prox' + (p.hops === 1 ? ' blue-text' : '') + '">' + esc(p.proximity) + '</span>' +
      (p.status ? '<span class="sep"> · </span><span class="near-status">' + esc(p.status) + '</span>' : '');
    return '<div class="near-row"><button class="av-btn" data-act="person" data-id="' + esc(p.id) + '" tabindex="-1" aria-hidden="true">' +
      avatar(p, 46) + '</button><button class="who" data-act="person" data-id="' + esc(p.id) + '"><b>' +
      esc(p.name) + '</b><span class="sub">' + sub + '</span></button>' +
      '<button class="ib" data-act="wave" data-id="' + esc(p.id) + '" title="Wave" aria-label="Wave">' + icon('Wave') + '</button>' +
      '<button class="ib" data-act="open" data-id="' + esc(p.id) + '" title="Chat" aria-label="Chat">' + icon('Chat') + '</button></div>';
  }).join('');
  if (!near.length) {
    rows = '<div class="near-empty"><img src="assets/sor/sor_wow.webp" alt=""><b>Nobody nearby yet</b>' +
      '<span class="sub">Sorvane finds people within about 50 metres who have the app open. Keep this window open and they\'ll show up here.</span></div>';
  }
  return '<div class="page flat radar-page">' +
    '<div class="radar-head"><h1 class="two-tone">Hey ' + esc(me.name) + ' 👋<span>Who\'s around today?</span></h1>' +
    '<button class="me-btn" data-act="me-menu" title="Profile and settings" aria-label="Profile and settings">' +
    avatar(me, 52) + '</button></div>' +
    '<div class="radar-grid"><div class="card radar-card"><div class="radar">' +
    '<span class="radar-ring r1"></span><span class="radar-ring r2"></span><span class="radar-ring r3"></span><span class="radar-ring edge"></span>' +
    '<span class="sweep"></span><span class="sweep late"></span>' + blips +
    '<span class="me-spot">' + avatar(me, 76) + '</span>' + quiet + '</div></div>' +
    '<div class="radar-side"><div class="card count-card"><span class="count-ring">' + direct + '</span>' +
    '<div><b>' + (direct === 1 ? 'person' : 'people') + ' right here</b><span class="sub">' +
    (rest > 0 ? rest + ' more through the mesh' : 'Over Bluetooth, no internet') + '</span></div></div>' +
    '<div class="card around"><div class="section-title">Around you</div><div class="people">' + rows +
    '</div></div></div></div></div>';
}

// The widest a tag is drawn, whole or shortened to make room (the max-width
// of .blip .tag and .blip.short .tag), and the room kept between boxes.
var TAG_WIDE = 120;
var TAG_SHORT = 64;
var BLIP_GAP = 3;

function overlaps(a, b) {
  return a.l < b.r + BLIP_GAP && b.l < a.r + BLIP_GAP && a.t < b.b + BLIP_GAP && b.t < a.b + BLIP_GAP;
}

// The spots above are in per cent of the radar and know nothing of the real
// sizes of avatars and tags, which follow the window and the names. So once
// the radar is drawn, the blips are fitted in pixels, each moving only along
// its own ring (its distance stays what it is) to the free place nearest its
// spot: first every avatar, so that each has a place whatever the tags need,
// then each blip again with its tag below, else above, else shortened, else
// with none (the name stays in the list beside the radar and in the
// tooltip). A ring too full even for an avatar leaves that blip off, as the
// list already does past the fourteenth. Nothing then covers another blip,
// another tag or the own avatar, or reaches past the card. The turn is the
// list's order; the blips that fared worse that way are tried first once
// more, and the order that keeps more wins. A free spot stays where it was,
// and only what changes is written.
function fitRadar(radar) {
  var box = radar.getBoundingClientRect();
  var w = box.width;
  if (!w) return;
  var rel = function (el) {
    var b = el.getBoundingClientRect();
    return { l: b.left - box.left, t: b.top - box.top, r: b.right - box.left, b: b.bottom - box.top };
  };
  var me = radar.querySelector('.me-spot');
  var card = radar.closest('.radar-card');
  var bounds = card ? rel(card) : { l: 0, t: 0, r: w, b: w };
  var inside = function (b) {
    return b.l >= bounds.l + BLIP_GAP && b.r <= bounds.r - BLIP_GAP && b.t >= bounds.t + BLIP_GAP && b.b <= bounds.b - BLIP_GAP;
  };

  // Each blip's boxes around its middle, as drawn now: the avatar, and the
  // tag whole, shortened or left out.
  var items = [];
  Array.prototype.forEach.call(radar.querySelectorAll('.blip'), function (blip) {
    var av = blip.querySelector('.av');
    var tag = blip.querySelector('.tag');
    if (!av || !tag) return;
    var at = rel(blip);
    var cx = (at.l + at.r) / 2;
    var cy = (at.t + at.b) / 2;
    var a = rel(av);
    var t = rel(tag);
    // Measured where the tag hangs by default, below.
    if (blip.classList.contains('over')) t = { l: t.l, r: t.r, t: 2 * cy - t.b, b: 2 * cy - t.t };
    var text = document.createRange();
    text.selectNodeContents(tag);
    var style = getComputedStyle(tag);
    var natural = text.getBoundingClientRect().width + parseFloat(style.paddingLeft) + parseFloat(style.paddingRight);
    // Below the avatar, or mirrored above it.
    var shape = function (width, above) {
      var parts = [{ l: a.l - cx, t: a.t - cy, r: a.r - cx, b: a.b - cy }];
      if (width) parts.push({ l: -width / 2, t: above ? cy - t.b : t.t - cy, r: width / 2, b: above ? cy - t.t : t.b - cy });
      return parts;
    };
    var whole = Math.min(natural, TAG_WIDE);
    var kinds = [{ cls: '', parts: shape(whole) }, { cls: 'over', parts: shape(whole, true) }];
    if (natural > TAG_SHORT) {
      kinds.push({ cls: 'short', parts: shape(TAG_SHORT) }, { cls: 'short over', parts: shape(TAG_SHORT, true) });
    }
    kinds.push({ cls: 'bare', parts: shape(0) });
    var x0 = Number(blip.dataset.x) - 50;
    var y0 = Number(blip.dataset.y) - 50;
    items.push({ blip: blip, kinds: kinds, r: Math.hypot(x0, y0), a0: Math.atan2(y0, x0) });
  });

  // The nearest free place along the blip's ring for the first of the kinds
  // that has one, else null.
  var at = function (it, kind, ang) {
    var px = w / 2 + it.r / 100 * w * Math.cos(ang);
    var py = w / 2 + it.r / 100 * w * Math.sin(ang);
    var boxes = kind.parts.map(function (p) { return { l: p.l + px, t: p.t + py, r: p.r + px, b: p.b + py }; });
    return { ang: ang, cls: kind.cls, boxes: boxes };
  };
  var search = function (it, kinds, taken) {
    // Steps of about 3 pixels along the ring, alternately either way.
    var step = 3 / Math.max(it.r / 100 * w, 1);
    var steps = Math.ceil(Math.PI / step);
    for (var k = 0; k < kinds.length; k++) {
      for (var s = 0; s <= 2 * steps; s++) {
        var spot = at(it, kinds[k], it.a0 + (s % 2 ? 1 : -1) * Math.ceil(s / 2) * step);
        var free = spot.boxes.every(function (b) {
          return inside(b) && taken.every(function (o) { return !overlaps(b, o); });
        });
        if (free) return spot;
      }
    }
    return null;
  };
  // In the given order: first every avatar alone, so each has a place
  // whatever the tags need; then each blip again with a tag, where one fits
  // between the avatars and the tags placed before it. Answers where each went.
  var plan = function (order) {
    var own = me ? [rel(me)] : [];
    var spots = [];
    var taken = own.slice();
    order.forEach(function (i) {
      var it = items[i];
      var bare = it.kinds[it.kinds.length - 1];
      // A ring too full even for the avatar: the blip is left off the
      // radar, as those past the fourteenth are (the list shows everyone).
      spots[i] = search(it, [bare], taken) || { ang: it.a0, cls: 'gone', boxes: [] };
      taken.push.apply(taken, spots[i].boxes);
    });
    var tags = [];
    order.forEach(function (i) {
      var it = items[i];
      if (spots[i].cls === 'gone') return;
      var others = own.concat(tags);
      order.forEach(function (j) { if (j !== i && spots[j].boxes.length) others.push(spots[j].boxes[0]); });
      var found = search(it, it.kinds.slice(0, -1), others);
      if (!found) return;
      spots[i] = found;
      tags.push(found.boxes[1]);
    });
    return spots;
  };
  var loss = function (p) {
    return p.reduce(function (n, f) {
      return n + (f.cls === 'gone' ? 1e6 : f.cls === 'bare' ? 1000 : f.cls.indexOf('short') >= 0 ? 10 : f.cls ? 1 : 0);
    }, 0);
  };
  var order = items.map(function (_, i) { return i; });
  var best = plan(order);
  var troubled = order.filter(function (i) { return best[i].cls; });
  if (troubled.length) {
    var again = plan(troubled.concat(order.filter(function (i) { return !best[i].cls; })));
    if (loss(again) < loss(best)) best = again;
  }

  items.forEach(function (it, i) {
    var found = best[i];
    var blip = it.blip;
    var x = Number(blip.dataset.x) + '%';
    var y = Number(blip.dataset.y) + '%';
    if (found.ang !== it.a0) {
      x = (50 + it.r * Math.cos(found.ang)).toFixed(3) + '%';
      y = (50 + it.r * Math.sin(found.ang)).toFixed(3) + '%';
    }
    if (blip.style.getPropertyValue('--x') !== x) blip.style.setProperty('--x', x);
    if (blip.style.getPropertyValue('--y') !== y) blip.style.setProperty('--y', y);
    var cls = found.cls.split(' ');
    ['short', 'over', 'bare', 'gone'].forEach(function (c) { blip.classList.toggle(c, cls.indexOf(c) >= 0); });
  });
}

// Tags change width when the typeface arrives, and the radar its size with
// the window: either way the blips are fitted again.
var radarSize = typeof ResizeObserver === 'function' ? new ResizeObserver(function (entries) {
  entries.forEach(function (e) { if (e.target.isConnected) fitRadar(e.target); });
}) : null;
if (document.fonts) {
  document.fonts.addEventListener('loadingdone', function () {
    var radar = $('.radar');
    if (radar) fitRadar(radar);
  });
}

// Blip positions reach the page as custom properties, like the shell's
// colours and sizes: the markup carries only data attributes.
new MutationObserver(function (records) {
  records.forEach(function (r) {
    r.addedNodes.forEach(function (n) {
      if (n.nodeType !== 1) return;
      var list = Array.prototype.slice.call(n.querySelectorAll('[data-x]'));
      if (n.matches('[data-x]')) list.push(n);
      list.forEach(function (el) {
        el.style.setProperty('--x', Number(el.dataset.x) + '%');
        el.style.setProperty('--y', Number(el.dataset.y) + '%');
      });
      var radar = n.matches('.radar') ? n : n.querySelector('.radar');
      if (radar) {
        fitRadar(radar);
        // One radar at a time: the one it replaced is no longer watched.
        if (radarSize) {
          radarSize.disconnect();
          radarSize.observe(radar);
        }
      }
    });
  });
}).observe(document.documentElement, { childList: true, subtree: true });

// ---- profile, welcome and settings ----

var INTERESTS = [
  ['coffee', 'Coffee'], ['music', 'Music'], ['gaming', 'Gaming'], ['sports', 'Sports'],
  ['fitness', 'Fitness'], ['books', 'Books'], ['movies', 'Movies'], ['art', 'Art'],
  ['tech', 'Tech'], ['travel', 'Travel'], ['food', 'Food'], ['photo', 'Photography'],
  ['hiking', 'Hiking'], ['dance', 'Dance'], ['startups', 'Startups'], ['fashion', 'Fashion'],
  ['anime', 'Anime'], ['pets', 'Pets'], ['cars', 'Cars'], ['cooking', 'Cooking'],
  ['yoga', 'Yoga'], ['languages', 'Languages'], ['comedy', 'Comedy'], ['volunteer', 'Volunteering']
];
var HAS_INTEREST_ART = new Set(INTERESTS.map(function (p) { return p[0]; }).filter(function (k) {
  return k !== 'coffee' && k !== 'comedy';
}));

// An interest's picture: its own image, or for the two without one the
// reaction picture of the same thing, so every chip carries a picture.
var INTEREST_STAND_IN = { coffee: '☕', comedy: '😂' };

function interestPic(k) {
  if (HAS_INTEREST_ART.has(k)) return '<img src="assets/interest/' + esc(k) + '.webp" alt="">';
  var i = Object.prototype.hasOwnProperty.call(INTEREST_STAND_IN, k) ? REACTIONS.indexOf(INTEREST_STAND_IN[k]) : -1;
  return i >= 0 ? '<img src="assets/reaction/' + i + '.webp" alt="">' : '';
}
var GENDERS = [['', 'Not specified'], ['m', 'Male'], ['f', 'Female'], ['x', 'Non-binary']];
var MAX_INTERESTS = 5;

var SETTINGS = [
  ['appearance', 'Sun', 'Appearance', 'Light, dark or follow your computer'],
  ['notifications', 'Bell', 'Notifications', 'Alerts when Sorvane is in the background'],
  ['privacy', 'Shield', 'Privacy & security', 'Ghost mode, receipts, blocked people, your key'],
  ['about', 'Sparkle', 'This laptop', 'Version, your ID, erase everything']
];

// The back end's safety-code alphabet, in its order: picture i of
// assets/safety shows SAFETY[i].
var SAFETY = [
  '🐶', '🐱', '🐼', '🐸', '🐷', '🐧', '🦉', '🐢', '🐙', '🦋', '🐝', '🐌', '🦀', '🐳', '🦒', '🐘',
  '🌵', '🌻', '🍄', '🌲', '🍎', '🍌', '🍇', '🍉', '🍋', '🍒', '🥕', '🌽', '🍕', '🍩', '🧀', '🥨',
  '🎈', '🎁', '🔑', '🔔', '💡', '📚', '🎸', '🥁', '🎲', '⚽', '🏀', '🚲', '🚀', '⛵', '🚂', '⏰',
  '🌙', '⭐', '🌈', '🔥', '💧', '❄️', '☀️', '❤️', '🍀', '🌊', '⚡', '🎩', '👑', '💎', '⚓', '🧲'
];

function theForm() {
  if (!ui.form) startForm();
  return ui.form;
}

function profileForm(me, submitLabel) {
  var f = ui.form;
  var h = '<div class="pform"><div class="preview">' + avatar(f, 64) + '<div class="pv-text"><b id="pv-name">' +
    esc(f.name || 'Your name') + '</b><span id="pv-status" class="sub">' +
    esc(f.status || 'How you appear to people nearby') + '</span></div></div>' +
    '<label class="label-text" for="f-name">Name</label>' +
    '<input id="f-name" class="field" type="text" maxlength="32" autocomplete="off" placeholder="What should people call you?" value="' +
    esc(f.name) + '">' +
    '<label class="label-text" for="f-status">Status</label>' +
    '<input id="f-status" class="field" type="text" maxlength="80" autocomplete="off" placeholder="Here for the music" value="' +
    esc(f.status) + '">' +
    '<div class="label-text">Avatar</div><div class="emoji-row">' + EMOJI.map(function (e) {
      return '<button class="emoji-btn' + (e === f.emoji ? ' on' : '') + '" data-act="f-emoji" data-e="' + esc(e) + '">' +
        emojiArt(e) + '</button>';
    }).join('') + '</div>' +
    '<div class="label-text">Colour</div><div class="color-row">' + HUES.map(function (c, i) {
      return '<button class="color-btn' + (i === f.color ? ' on' : '') + '" data-act="f-color" data-c="' + i +
        '" data-hue="' + c + '" title="Colour ' + (i + 1) + '" aria-label="Colour ' + (i + 1) + '"></button>';
    }).join('') + '</div>';
  if (me) {
    h += '<div class="label-text">Interests (up to 5)</div><div class="interest-row">' + INTERESTS.map(function (p) {
      return '<button class="interest' + (f.interests.indexOf(p[0]) >= 0 ? ' on' : '') + '" data-act="f-interest" data-c="' +
        p[0] + '" aria-pressed="' + (f.interests.indexOf(p[0]) >= 0) + '">' + interestPic(p[0]) + p[1] + '</button>';
    }).join('') + '</div>' +
      '<label class="label-text" for="f-gender">Gender</label><select id="f-gender">' + GENDERS.map(function (g) {
        return '<option value="' + g[0] + '"' + (g[0] === f.gender ? ' selected' : '') + '>' + g[1] + '</option>';
      }).join('') + '</select>';
  }
  return h + '<button id="f-save" class="btn" data-act="save-profile"' + (f.name.trim() ? '' : ' disabled') + '>' +
    esc(submitLabel) + '</button></div>';
}

function welcomePage() {
  return '<div class="welcome"><div class="card welcome-card"><img class="mascot" src="assets/sor/sor_hi.webp" alt="">' +
    '<h1 class="two-tone">Welcome to Sorvane<span>Chat with people around you</span></h1>' +
    '<p class="welcome-text">A messenger that works only over Bluetooth. No account, no phone number, no internet: ' +
    'your laptop talks straight to phones and laptops nearby, end-to-end encrypted.</p>' +
    profileForm(false, 'Let\'s go') + '</div></div>';
}

function sw(key, on, title, sub) {
  return '<div class="sw-row"><div class="sw-text"><b>' + esc(title) + '</b><span class="sub">' + esc(sub) + '</span></div>' +
    '<button class="sw' + (on ? ' on' : '') + '" data-act="toggle" data-key="' + esc(key) + '" aria-pressed="' +
    (on ? 'true' : 'false') + '" aria-label="' + esc(title) + '"></button></div>';
}

function ghostSwitch() {
  return sw('ghost', !!S.me && S.me.visible === false, 'Ghost mode',
    'See who\'s around without showing up on anyone\'s radar');
}

function backButton(act, v, label) {
  return '<button class="back" data-act="' + act + '"' + (act === 'tab' ? ' data-tab="' : ' data-v="') + v + '">' +
    icon('Back', 'sm') + '<span>' + label + '</span></button>';
}

function profilePage() {
  var extras = typeof window.profileExtras === 'function' ? window.profileExtras() : '';
  return '<div class="page narrow flat"><div class="page-in">' + backButton('tab', 'radar', 'Radar') +
    '<h1 class="two-tone">' + esc(S.me && S.me.name) + '<span>Your profile</span></h1>' +
    '<div class="card"><p class="card-lead">People nearby running Sorvane see this card. It\'s signed with this laptop\'s key.</p>' +
    profileForm(true, 'Save profile') + '</div>' +
    '<div class="card">' + ghostSwitch() + '</div>' + (extras || '') + '</div></div>';
}

function groupedId(id) {
  return esc((String(id || '').match(/.{1,4}/g) || []).join(' '));
}

function safetyArt(e) {
  var i = SAFETY.indexOf(e);
  if (i < 0) return '<span class="safety-text" title="' + esc(e) + '">' + esc(e) + '</span>';
  return '<img src="assets/safety/' + i + '.webp" alt="' + esc(e) + '" title="' + esc(e) + '">';
}

function settingsBody() {
  switch (ui.settings) {
    case 'appearance':
      return '<div class="card"><h3>Theme</h3><p class="sub">Follow your computer, or pick one.</p><div class="seg">' +
        [['light', 'Light'], ['dark', 'Dark'], ['system', 'Device']].map(function (t) {
          return '<button class="' + (S.theme === t[0] ? 'on' : '') + '" data-act="theme" data-v="' + t[0] + '">' + t[1] + '</button>';
        }).join('') + '</div><div class="sw-gap">' + sw('stickerTint', S.sticker_tint === true, 'Stickers in my colour',
          'Sors you send are drawn in your avatar colour instead of Bluetooth blue') + '</div></div>';
    case 'notifications':
      return '<div class="card">' + sw('notifications', S.notifications !== false, 'Notifications',
        'A desktop notification when a message arrives and Sorvane is in the background') +
        '<p class="sub">Keep Sorvane open (it can sit minimised) to stay reachable: like the phone app, it only works while it runs.</p></div>';
    case 'privacy': {
      var blocked = (ui.people || []).filter(function (p) { return p.blocked === true; });
      return '<div class="card switches">' + ghostSwitch() +
        sw('readReceipts', S.read_receipts === true, 'Read receipts', 'Let people you chat with see when you have read their messages') +
        sw('typing', S.typing_indicator === true, 'Typing indicator', 'Show people when you are typing to them') +
        sw('carry', S.carry !== false, 'Carry messages for others',
          'Hold a few small sealed messages for people nearby until their friend comes in range') +
        sw('crossings', S.crossings !== false, 'Remember crossed paths',
          'Count how often you pass people this week (kept on this laptop only)') + '</div>' +
        '<div class="card"><h3>Your key</h3><p class="sub">These six Sors are your key. Friends see the same ones when they check your safety code.</p>' +
        '<div class="key-row">' + (S.key || []).map(safetyArt).join('') + '</div>' +
        '<div class="label-text">Your ID</div><div class="mono id-line">' + groupedId(S.id) + '</div></div>' +
        '<div class="card"><h3>Blocked</h3>' + (blocked.length ? blocked.map(function (p) {
          return '<div class="person">' + avatar(p, 40) + '<b class="grow">' + esc(p.name) + '</b>' +
            '<button class="btn ghost" data-act="block" data-id="' + esc(p.id) + '">Unblock</button></div>';
        }).join('') : '<p class="sub">Nobody. Block someone from their profile or a chat.</p>') + '</div>';
    }
    case 'about':
      return '<div class="card"><h3>Sorvane for desktop ' + esc(ui.version || '') + '</h3>' +
        '<p class="sub">Everything stays on this computer. There\'s no account and no server: Sorvane only ever talks Bluetooth.</p>' +
        '<div class="label-text">Your ID</div><div class="mono id-line">' + groupedId(S.id) + '</div>' +
        '<div class="erase-row"><button class="btn red" data-act="wipe">' + icon('Trash', 'sm') + 'Erase everything</button></div></div>';
    default:
      return '<div class="card cats">' + SETTINGS.map(function (c) {
        return '<button class="cat" data-act="settings" data-v="' + c[0] + '"><span class="cat-icon">' + icon(c[1]) +
          '</span><span class="cat-text"><b>' + c[2] + '</b><span class="sub">' + c[3] + '</span></span>' +
          icon('Chevron', 'chev') + '</button>';
      }).join('') + '</div>';
  }
}

function settingsPage() {
  var cat = null;
  SETTINGS.forEach(function (c) { if (c[0] === ui.settings) cat = c; });
  if (!cat) ui.settings = null;
  return '<div class="page narrow flat"><div class="page-in">' +
    (cat ? backButton('settings', '', 'Settings') : backButton('tab', 'radar', 'Radar')) +
    '<h1 class="two-tone">' + (cat ? cat[2] + '<span>' + cat[3] + '</span>' : 'Settings<span>Sorvane on this laptop</span>') + '</h1>' +
    settingsBody() + '</div></div>';
}

// ---- actions of the radar, profile, welcome and settings ----

function redrawForm() {
  if (S && S.onboarded) renderProfile();
  else renderWelcome();
}

function pickInterest(key) {
  var list = theForm().interests;
  var at = list.indexOf(key);
  if (at >= 0) list.splice(at, 1);
  else if (list.length < MAX_INTERESTS) list.push(key);
  else {
    toast('Up to five interests');
    return;
  }
  renderProfile();
}

async function saveProfile() {
  var f = ui.form;
  if (!f) return;
  var me = {
    name: f.name.trim(),
    status: f.status.trim(),
    emoji: f.emoji,
    color: f.color,
    gender: f.gender,
    interests: f.interests.slice(),
    visible: !S.me || S.me.visible !== false
  };
  if (!me.name) return;
  var first = !S.onboarded;
  await call('set_profile', { me: me });
  ui.form = null;
  if (first) {
    ui.tab = 'radar';
    await refresh();
  } else {
    toast('Profile saved');
  }
}

async function toggleSwitch(el) {
  var key = el.dataset.key;
  if (key === 'ghost') {
    var me = Object.assign({}, S.me);
    var visible = me.visible !== false;
    ui.form = null;
    me.visible = !visible;
    await call('set_profile', { me: me });
    toast(visible ? 'Ghost mode on' : 'Ghost mode off');
    return;
  }
  await call('set_pref', { key: key, value: el.classList.contains('on') ? '0' : '1' });
}

async function loadPeople() {
  ui.people = await call('people');
}

async function openSettings(v) {
  ui.settings = v || null;
  if (ui.settings === 'privacy') await loadPeople();
  renderSettings();
}

async function blockPerson(id) {
  // The sheet goes first, so a second click cannot undo the first.
  closeSheet();
  var p = await call('person', { id: id });
  var blocked = p ? !p.blocked : true;
  await call('block', { id: id, blocked: blocked });
  if (blocked && ui.chat === id) {
    ui.chat = null;
    chatView = null;
  }
  toast(blocked ? 'Blocked' : 'Unblocked');
  if (ui.tab === 'settings') {
    await loadPeople();
    render();
  }
}

function meMenu(el) {
  popMenu(el, [
    { label: 'Profile', act: 'tab', data: { tab: 'profile' } },
    { label: 'Settings', act: 'tab', data: { tab: 'settings' } }
  ]);
}

function askWipe() {
  confirmSheet('Erase everything?', 'Every chat, every person you have met and this laptop\'s identity are deleted. ' +
    'People will see you as someone new. This cannot be undone.', 'wipe-now', 'Erase everything');
}

function wipeNow() {
  closeSheet();
  // Never answered: the back end restarts the application and the page loads anew.
  return call('wipe');
}

// The profile form follows typing without a redraw: only the preview lines
// and the save button change, so the field keeps its caret.
document.addEventListener('input', function (ev) {
  var f = ui.form;
  var t = ev.target;
  if (!f || !t.id) return;
  if (t.id === 'f-gender') {
    f.gender = t.value;
    return;
  }
  if (t.id !== 'f-name' && t.id !== 'f-status') return;
  if (t.id === 'f-name') f.name = t.value;
  else f.status = t.value;
  var name = $('#pv-name');
  var status = $('#pv-status');
  if (name) name.textContent = f.name || 'Your name';
  if (status) status.textContent = f.status || 'How you appear to people nearby';
  var save = $('#f-save');
  if (save) save.disabled = !f.name.trim();
});

document.addEventListener('keydown', function (ev) {
  if (ev.key !== 'Enter' || ev.isComposing || !ev.target.closest || !ev.target.closest('.welcome')) return;
  ev.preventDefault();
  if (ui.form && ui.form.name.trim()) saveProfile().catch(function (e) { console.error('save-profile:', e); });
});

// ---- pop menus and confirmations ----

function closeMenus() {
  var m = $('.pop-menu');
  if (m) m.remove();
}

// items: { label (markup), act, data: { name: value }, danger }.
function popMenu(btn, items) {
  closeMenus();
  var menu = document.createElement('div');
  menu.className = 'pop-menu';
  menu.setAttribute('role', 'menu');
  menu.innerHTML = items.map(function (it) {
    var attrs = '';
    Object.keys(it.data || {}).forEach(function (k) {
      attrs += ' data-' + k + '="' + esc(it.data[k]) + '"';
    });
    return '<button role="menuitem"' + (it.danger ? ' class="red"' : '') + ' data-act="' + esc(it.act) + '"' + attrs + '>' + it.label + '</button>';
  }).join('');
  document.body.appendChild(menu);
  var r = btn.getBoundingClientRect();
  var box = menu.getBoundingClientRect();
  var w = box.width;
  var h = box.height;
  var left = Math.max(8, Math.min(r.right - w, window.innerWidth - 8 - w));
  var top = r.bottom + 6;
  if (top + h > window.innerHeight) top = Math.max(8, r.top - 6 - h);
  menu.style.left = left + 'px';
  menu.style.top = top + 'px';
  return menu;
}

// Title and text are markup; the label is text.
function confirmSheet(title, text, act, label, extra) {
  var sh = $('#sheet');
  sh.innerHTML = '<div class="card sheet-card confirm"><h3>' + title + '</h3><p class="sub">' + text + '</p>' +
    '<div class="confirm-buttons"><button class="btn grey" data-act="close-sheet">Cancel</button>' + (extra || '') +
    '<button class="btn red" data-act="' + esc(act) + '">' + esc(label) + '</button></div></div>';
  sh.hidden = false;
}

// Runs before the page-wide click handler: a menu closes on any click
// outside it (except on the buttons that open menus) and, for a click on one
// of its items, before the item's action runs.
document.addEventListener('click', function (ev) {
  var t = ev.target;
  if (!t.closest) return;
  var act = t.closest('[data-act]');
  if (t.closest('.pop-menu')) {
    if (act) closeMenus();
    return;
  }
  if (act && /-menu$/.test(act.dataset.act)) return;
  closeMenus();
}, true);

// With a sheet open, Escape closes the sheet and nothing else: later key
// handlers (reply mode, the picker) do not see it.
document.addEventListener('keydown', function (ev) {
  if (ev.key !== 'Escape') return;
  var sh = $('#sheet');
  if (!sh.hidden) {
    closeSheet();
    ev.stopImmediatePropagation();
  } else {
    closeMenus();
  }
});

// ---- sheets, menus and their actions ----

var QUICK = ['❤️', '👍', '😂', '😮', '😢', '🙏'];
var TIMERS = [['Off', 0], ['5 minutes', 300], ['1 hour', 3600], ['1 day', 86400], ['1 week', 604800]];
var INTEREST_LABELS = new Map(INTERESTS);
var MAX_PICKED = 31;

ui.pending = null;
ui.pendingDelete = null;
ui.gform = { name: '', emoji: '👥', members: [] };
// The group the member sheet shows: the open conversation's, or a row's
// from the chat list when "Members" is chosen there.
ui.sheetView = null;

function showSheet(html) {
  var sh = $('#sheet');
  sh.innerHTML = html;
  sh.hidden = false;
}

function closeX() {
  return '<button class="ib close" data-act="close-sheet" title="Close">' + icon('Close') + '</button>';
}

function interestChip(k) {
  return '<span class="chip interest">' + interestPic(k) + esc(INTEREST_LABELS.get(k)) + '</span>';
}

async function openPerson(id) {
  var both = await Promise.all([call('person', { id: id }), call('chat', { id: id })]);
  var p = both[0];
  var v = both[1] || {};
  if (!p) return;
  var near = ((S && S.nearby) || []).find(function (n) { return n.id === id; }) || null;
  var chip = near ? '<span class="chip' + (near.hops === 1 ? ' blue' : '') + '">' + esc(near.proximity) + '</span>'
    : '<span class="chip">' + (v.reachable ? 'Reachable' : 'Last seen ' + esc(when(p.last_seen))) + '</span>';
  var interests = (p.interests || []).filter(function (k) { return INTEREST_LABELS.has(k); });
  var extras = typeof window.personExtras === 'function' ? window.personExtras(p, v, near) || '' : '';
  var pid = esc(id);
  showSheet('<div class="card sheet-card wide person-sheet">' + closeX() +
    '<div class="person-top">' + avatar(p, 96, !!v.reachable) + '<div class="sheet-name">' + esc(p.name) + '</div>' +
    '<div class="sub">' + esc(p.status || '') + '</div>' + chip + '</div>' +
    (interests.length ? '<div class="interest-chips">' + interests.map(interestChip).join('') + '</div>' : '') +
    extras +
    '<div class="block-title">Safety code</div><div class="safety-row">' + (v.safety || []).map(safetyArt).join('') + '</div>' +
    '<p class="sub safety-note">Compare these six Sors with the ones on ' + esc(p.name) + "'s screen. If they match, nobody is in the middle.</p>" +
    '<div class="sheet-actions">' +
    '<button class="btn" data-act="open" data-id="' + pid + '">' + icon('Chat', 'sm') + 'Message</button>' +
    '<button class="btn grey" data-act="wave" data-id="' + pid + '">' + icon('Wave', 'sm') + 'Wave</button>' +
    (p.verified
      ? '<button class="btn grey" data-act="verify" data-id="' + pid + '" data-v="0" title="You checked the safety code">' + icon('Shield', 'sm') + 'Verified</button>'
      : '<button class="btn grey" data-act="verify" data-id="' + pid + '" data-v="1" title="Mark the safety code as checked">' + icon('Shield', 'sm') + 'Verify</button>') +
    '<button class="btn grey" data-act="block" data-id="' + pid + '">' + icon('Ban', 'sm') + (p.blocked ? 'Unblock' : 'Block') + '</button>' +
    '</div></div>');
}

function openTimer(id) {
  var v = chatView && chatView.id === id ? chatView : null;
  var now = (v && v.peer && v.peer.timer) || 0;
  var pid = esc(id);
  showSheet('<div class="card sheet-card timer-sheet">' + closeX() + '<h3>Disappearing messages</h3>' +
    '<p class="sub">New messages in this chat delete themselves on both sides after this long.</p><div class="seg wrap">' +
    TIMERS.map(function (t) {
      return '<button' + (t[1] === now ? ' class="on"' : '') + ' data-act="set-timer" data-id="' + pid + '" data-s="' + t[1] + '">' + t[0] + '</button>';
    }).join('') + '</div></div>');
}

function closeReactPop() {
  var p = $('.react-pop');
  if (p) p.remove();
}

function reactPop(btn, id) {
  closeReactPop();
  var pop = document.createElement('div');
  pop.className = 'react-pop';
  pop.innerHTML = QUICK.map(function (e) {
    return '<button data-act="react" data-id="' + esc(id) + '" data-e="' + esc(e) + '" title="' + esc(e) + '">' + emojiArt(e) + '</button>';
  }).join('');
  document.body.appendChild(pop);
  var r = btn.getBoundingClientRect();
  var w = pop.getBoundingClientRect().width;
  var left = Math.max(8, Math.min(r.left + r.width / 2 - w / 2, window.innerWidth - 8 - w));
  pop.style.left = left + 'px';
  pop.style.top = Math.max(8, r.top - 52) + 'px';
  return pop;
}

function chatMenuItems(id) {
  var c = ((S && S.chats) || []).find(function (r) { return r.id === id; }) || {};
  var group = isGroup(id);
  var g = chatView && chatView.id === id ? chatView.group : null;
  var items = [];
  if (group) items.push({ label: 'Members', act: 'members', data: { id: id } });
  if (group && ui.chat === id && g && g.active && g.admin === S.id) {
    items.push({ label: 'Edit name and emoji', act: 'rename-group', data: { id: id } });
  }
  items.push({ label: 'Start a game', act: 'game-invite', data: { id: id } });
  items.push({ label: c.pinned ? 'Unpin' : 'Pin', act: 'flag', data: { id: id, flag: 'pinned', v: c.pinned ? 0 : 1 } });
  items.push({ label: c.archived ? 'Unarchive' : 'Archive', act: 'flag', data: { id: id, flag: 'archived', v: c.archived ? 0 : 1 } });
  items.push({ label: 'Clear chat', act: 'clear-chat', data: { id: id }, danger: true });
  if (typeof window.chatMenuExtras === 'function') window.chatMenuExtras(id, items);
  items.push(group ? { label: 'Leave group', act: 'leave-group', data: { id: id }, danger: true }
    : { label: 'Block', act: 'block', data: { id: id }, danger: true });
  return items;
}

function askClear(id) {
  ui.pending = id;
  confirmSheet('Clear this chat?', "Every message in it is removed from this laptop. Nobody else's copy changes.", 'clear-now', 'Clear chat');
}

function askLeave(id) {
  ui.pending = id;
  confirmSheet('Leave this group?', 'You stop getting its messages. If you are the admin, the next member takes over.', 'leave-now', 'Leave group');
}

function askDelete(id) {
  ui.pendingDelete = id;
  var m = chatView ? findMessage(chatView, id) : null;
  if (m && m.mine) {
    confirmSheet('Delete message?', 'Delete it for everyone in this chat, or only on this laptop.', 'delete-me', 'Delete for me',
      '<button class="btn grey" data-act="delete-all">Delete for everyone</button>');
  } else {
    confirmSheet('Delete message?', 'This removes it from this laptop only.', 'delete-me', 'Delete for me');
  }
}

// The view of group `id` the sheets read: the open conversation's, else the
// one the member sheet was drawn from.
function groupView(id) {
  if (chatView && chatView.id === id && chatView.group) return chatView;
  if (ui.sheetView && ui.sheetView.id === id && ui.sheetView.group) return ui.sheetView;
  return null;
}

function startGroupForm(mode, id) {
  var v = groupView(id);
  var rec = (v && v.peer) || {};
  ui.gform = mode === 'new' ? { name: '', emoji: '👥', members: [] }
    : mode === 'add' ? { name: '', emoji: '', members: [] }
      : { name: rec.name || '', emoji: rec.emoji || '👥', members: [] };
}

// The grid of group emoji, led by the current one when the grid lacks it
// (a group named elsewhere), so that it shows as chosen.
function groupEmoji(now) {
  var all = ['👥'].concat(EMOJI);
  return now && all.indexOf(now) < 0 ? [now].concat(all) : all;
}

function groupSheet(mode, id) {
  var f = ui.gform;
  var head = { new: ['New group', 'Everyone in a group gets each message sealed just for them. Up to 32 people.', 'Create group'],
    add: ['Add people', '', 'Add'], rename: ['Edit group', '', 'Save'] }[mode];
  var h = '<div class="card sheet-card wide group-sheet">' + closeX() + '<h3>' + head[0] + '</h3>' +
    (head[1] ? '<p class="sub">' + head[1] + '</p>' : '');
  if (mode !== 'add') {
    h += '<label class="label-text" for="g-name">Name</label><input type="text" class="field" id="g-name" maxlength="40" placeholder="Lunch crew" value="' +
      esc(f.name) + '">' + '<div class="label-text">Emoji</div><div class="emoji-row">' + groupEmoji(f.emoji).map(function (e) {
      return '<button class="emoji-btn' + (e === f.emoji ? ' on' : '') + '" data-act="g-emoji" data-e="' + esc(e) + '">' + emojiArt(e) + '</button>';
    }).join('') + '</div>';
  }
  if (mode !== 'rename') {
    var v = groupView(id);
    var members = new Set(mode === 'add' && v ? v.group.members.map(function (m) { return m.id; }) : []);
    var people = (ui.people || []).filter(function (p) { return !p.blocked && !members.has(p.id); });
    h += '<div class="label-text">' + (mode === 'new' ? 'Who' : 'Add people') + ' (' + f.members.length + ' picked, up to ' + MAX_PICKED + ')</div>';
    var named = new Map();
    people.forEach(function (p) { named.set(p.name, (named.get(p.name) || 0) + 1); });
    h += people.length ? '<div class="pick-list">' + people.map(function (p) {
      var on = f.members.indexOf(p.id) >= 0;
      // People of one name are told apart by the start of their ID, which
      // each of them reads on their own settings page.
      var twin = named.get(p.name) > 1 ? '<span class="pick-id mono">' + groupedId(String(p.id || '').slice(0, 8)) + '</span>' : '';
      return '<button class="pick' + (on ? ' on' : '') + '" data-act="g-pick" data-id="' + esc(p.id) + '" aria-pressed="' + on + '">' +
        avatar(p, 36) + '<span class="pick-name">' + esc(p.name) + twin + '</span><span class="pick-check">' + icon('Check', 'sm') + '</span></button>';
    }).join('') + '</div>' : '<p class="sub nobody">People you meet on the radar show up here.</p>';
  }
  var off = mode !== 'rename' && !f.members.length;
  h += '<button class="btn" id="g-save" data-act="g-save" data-mode="' + mode + '" data-id="' + esc(id || '') + '"' +
    (off ? ' disabled' : '') + '>' + head[2] + '</button></div>';
  showSheet(h);
}

function redrawGroupSheet() {
  var b = $('#g-save');
  if (b) groupSheet(b.dataset.mode, b.dataset.id);
}

function pickPerson(id) {
  var m = ui.gform.members;
  var i = m.indexOf(id);
  if (i >= 0) m.splice(i, 1);
  else if (m.length < MAX_PICKED) m.push(id);
  redrawGroupSheet();
}

async function saveGroup(el) {
  var mode = el.dataset.mode;
  var id = el.dataset.id;
  var f = ui.gform;
  closeSheet();
  if (mode === 'new') {
    var gid = await call('create_group', { name: f.name, emoji: f.emoji, members: f.members.slice() });
    await openChat(gid);
  } else if (mode === 'add') {
    await call('add_to_group', { id: id, people: f.members.slice() });
  } else {
    await call('rename_group', { id: id, name: f.name, emoji: f.emoji });
  }
}

function membersSheet(view) {
  var v = view || chatView;
  if (!v || !v.group) return;
  ui.sheetView = v;
  var g = v.group;
  var gid = esc(v.id);
  var manages = g.admin === S.id && g.active;
  var n = (g.members || []).length;
  var h = '<div class="card sheet-card wide members-sheet">' + closeX() + '<div class="person-top">' + avatar(v.peer || {}, 80) +
    '<div class="sheet-name">' + esc((v.peer && v.peer.name) || '') + '</div><div class="sub">' + n + ' members' +
    (g.reachable ? ' · ' + g.reachable + ' nearby' : '') + '</div></div><div class="block-title">Members</div><div class="member-list">';
  (g.members || []).forEach(function (m) {
    h += '<div class="member">' + avatar(m, 40) + '<b>' + esc(m.name) + '</b>' + (m.id === g.admin ? '<span class="chip">Admin</span>' : '') +
      (manages && m.id !== S.id ? '<button class="btn grey" data-act="remove-member" data-id="' + gid + '" data-m="' + esc(m.id) + '">Remove</button>' : '') +
      '</div>';
  });
  h += '</div><div class="sheet-actions">';
  if (manages) {
    h += '<button class="btn" data-act="add-people" data-id="' + gid + '">' + icon('Plus', 'sm') + 'Add people</button>' +
      '<button class="btn grey" data-act="rename-group" data-id="' + gid + '">' + icon('Pencil', 'sm') + 'Edit</button>';
  }
  if (g.active) h += '<button class="btn grey red-text" data-act="leave-group" data-id="' + gid + '">Leave group</button>';
  showSheet(h + '</div></div>');
}

// "Members" from a row of the chat list shows that row's group without
// opening its conversation.
async function openMembers(id) {
  if (!id || (chatView && chatView.id === id)) {
    membersSheet(chatView);
    return;
  }
  membersSheet(await call('chat', { id: id }));
}

async function flagAction(el) {
  var on = el.dataset.v === '1';
  var flag = el.dataset.flag;
  await call('set_flag', { id: el.dataset.id, flag: flag, value: on });
  toast(flag === 'pinned' ? (on ? 'Pinned' : 'Unpinned') : (on ? 'Archived' : 'Unarchived'));
}

async function verifyAction(el) {
  await call('set_flag', { id: el.dataset.id, flag: 'verified', value: el.dataset.v === '1' });
  await openPerson(el.dataset.id);
}

// ---- theme and toast ----

var darkQuery = window.matchMedia('(prefers-color-scheme: dark)');

function applyTheme() {
  var pref = (S && S.theme) || 'system';
  var dark = pref === 'dark' || (pref === 'system' && darkQuery.matches);
  document.documentElement.setAttribute('data-theme', dark ? 'dark' : 'light');
}

darkQuery.addEventListener('change', applyTheme);
// The loading frame follows the computer's theme until the snapshot says more.
applyTheme();

var toastTimer = null;

function toast(text) {
  var el = $('#toast');
  el.textContent = text === null || text === undefined ? '' : String(text);
  el.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(function () { el.hidden = true; }, 2600);
}

// ---- the page-wide listeners ----

// Actions of the main window by `data-act`; names here come before any of
// EXT_ACTIONS, so a feature script cannot replace one of them.
var ACTIONS = {
  // radar, profile, welcome and settings
  person: function (el) { return typeof window.openPerson === 'function' ? window.openPerson(el.dataset.id) : null; },
  'me-menu': function (el) { meMenu(el); },
  'f-emoji': function (el) { theForm().emoji = el.dataset.e; redrawForm(); },
  'f-color': function (el) { theForm().color = Number(el.dataset.c); redrawForm(); },
  'f-interest': function (el) { pickInterest(el.dataset.c); },
  'save-profile': function () { return saveProfile(); },
  toggle: function (el) { return toggleSwitch(el); },
  theme: function (el) { return call('set_pref', { key: 'theme', value: el.dataset.v }); },
  settings: function (el) { return openSettings(el.dataset.v); },
  block: function (el) { return blockPerson(el.dataset.id); },
  wipe: function () { askWipe(); },
  'wipe-now': function () { return wipeNow(); },
  'close-sheet': function () { closeSheet(); },
  // the frame
  tab: function (el) { return switchTab(el.dataset.tab); },
  send: function () { return send(); },
  // chat list, Here, search, the conversation and the composer (open and
  // wave serve the radar too)
  open: function (el) { return openFromList(el); },
  'here-tab': async function (el) { ui.here = el.dataset.v === 'board' ? 'board' : 'room'; if (ui.here === 'room') chatView = await call('chat', { id: ROOM }); render(); },
  'chat-kind': function (el) { ui.chatKind = el.dataset.v; render(); },
  'toggle-archived': function () { ui.archived = !ui.archived; render(); },
  stickers: function () { ui.stickers = !ui.stickers && !leftGroup(); redrawPane(); },
  'pick-tab': function (el) { ui.pickTab = el.dataset.v; var b = $('.picker-body'); if (b) b.scrollTop = 0; ui.pickScroll = 0; redrawPane(); },
  'put-emoji': function (el) { putEmoji(el.dataset.e); },
  sticker: function (el) { return stickerAction(el); },
  reply: function (el) { ui.reply = el.dataset.id; ui.editing = null; redrawPane(); var ta = $('#compose'); if (ta) ta.focus(); },
  'cancel-reply': function () { ui.reply = null; redrawPane(); },
  edit: function (el) { ui.editing = el.dataset.id; ui.reply = null; renderConvo(null); },
  'cancel-edit': function () { ui.editing = null; var ta = $('#compose'); if (ta) ta.value = ''; redrawPane(); },
  jump: function (el) { scrollToMessage(el.dataset.id, true); },
  vote: function (el) { return call('react', { id: el.dataset.id, emoji: 'v:' + el.dataset.opt }); },
  accept: async function (el) { await call('accept', { id: el.dataset.id }); toast('Accepted'); },
  wave: async function (el) { await call('wave', { id: el.dataset.id }); toast('👋 Waved'); },
  // sheets, menus, the chat menu and the group sheets
  'row-menu': function (el) { popMenu(el, chatMenuItems(el.dataset.id)); },
  'chat-menu': function (el) { popMenu(el, chatMenuItems(el.dataset.id)); },
  'react-pop': function (el) { reactPop(el, el.dataset.id); },
  react: function (el) { closeReactPop(); return call('react', { id: el.dataset.id, emoji: el.dataset.e }); },
  delete: function (el) { askDelete(el.dataset.id); },
  'delete-me': function () { closeSheet(); return call('delete', { id: ui.pendingDelete, everyone: false }); },
  'delete-all': function () { closeSheet(); return call('delete', { id: ui.pendingDelete, everyone: true }); },
  verify: function (el) { return verifyAction(el); },
  timer: function (el) { openTimer(el.dataset.id); },
  'set-timer': function (el) { closeSheet(); return call('set_timer', { id: el.dataset.id, secs: Number(el.dataset.s) }); },
  flag: function (el) { return flagAction(el); },
  'clear-chat': function (el) { askClear(el.dataset.id); },
  'clear-now': function () { closeSheet(); return call('clear_chat', { id: ui.pending }); },
  'leave-group': function (el) { askLeave(el.dataset.id); },
  'leave-now': async function () { closeSheet(); await call('leave_group', { id: ui.pending }); toast('You left the group'); },
  'new-group': async function () { await loadPeople(); startGroupForm('new'); groupSheet('new'); },
  'add-people': async function (el) { await loadPeople(); startGroupForm('add', el.dataset.id); groupSheet('add', el.dataset.id); },
  'rename-group': function (el) { startGroupForm('rename', el.dataset.id); groupSheet('rename', el.dataset.id); },
  'g-pick': function (el) { pickPerson(el.dataset.id); },
  'g-emoji': function (el) { ui.gform.emoji = el.dataset.e; redrawGroupSheet(); },
  'g-save': function (el) { return saveGroup(el); },
  members: function (el) { return openMembers(el.dataset.id); },
  'remove-member': function (el) { closeSheet(); return call('remove_from_group', { id: el.dataset.id, member: el.dataset.m }); },
  'game-invite': function (el) { if (typeof window.gameInvite === 'function') return window.gameInvite(el.dataset.id); toast('Games are coming next'); }
};

document.addEventListener('click', function (ev) {
  var sheet = $('#sheet');
  if (!ev.target.closest || !ev.target.closest('.react-pop, [data-act="react-pop"]')) closeReactPop();
  closePickerOutside(ev.target);
  if (ev.target === sheet) {
    closeSheet();
    return;
  }
  var el = ev.target.closest ? ev.target.closest('[data-act]') : null;
  if (!el) return;
  var name = el.dataset.act;
  var run = Object.prototype.hasOwnProperty.call(ACTIONS, name) ? ACTIONS[name]
    : Object.prototype.hasOwnProperty.call(EXT_ACTIONS, name) ? EXT_ACTIONS[name] : null;
  if (run) Promise.resolve(run(el, ev)).catch(function (e) { console.error(name + ':', e); });
});

document.addEventListener('input', function (ev) {
  if (ev.target.id === 'compose') composerInput(ev.target, ev);
  else if (ev.target.id === 'search') searchInput(ev.target);
  else if (ev.target.id === 'g-name') ui.gform.name = ev.target.value;
});

document.addEventListener('keydown', function (ev) {
  if (ev.target.id === 'compose' && ev.key === 'Enter' && !ev.shiftKey && !ev.isComposing) {
    ev.preventDefault();
    send();
  } else if (ev.key === 'Escape') {
    escapeKey();
  } else if ((ev.key === 'Enter' || ev.key === ' ') && ev.target.getAttribute('role') === 'button' && ev.target.dataset.act) {
    ev.preventDefault();
    ev.target.click();
  }
});

// ---- keyboard ----

// Renders replace whole parts of the page on every change of the mesh, which
// would drop the keyboard focus to the body each time. The element that had
// it is remembered by what it does, and when it leaves the page its
// replacement takes the focus (and a text field its caret) before the paint.
var FOCUS_KEYS = ['act', 'id', 'tab', 'v', 'c', 'e', 'k', 'm', 'i', 'key', 'fid', 'jump', 'convo'];
var focusWas = null;

function focusKey(el) {
  if (!el || el === document.body || !el.tagName) return null;
  if (el.id) return '#' + CSS.escape(el.id);
  var sel = el.tagName.toLowerCase() + (el.classList.length ? '.' + CSS.escape(el.classList[0]) : '');
  var keyed = false;
  FOCUS_KEYS.forEach(function (k) {
    var v = el.dataset[k];
    if (v === undefined) return;
    keyed = true;
    sel += '[data-' + k + '="' + CSS.escape(v) + '"]';
  });
  return keyed ? sel : null;
}

var FOCUSABLE = 'button, [href], input, select, textarea, [tabindex]';

function focusables(root) {
  return Array.prototype.filter.call(root.querySelectorAll(FOCUSABLE), function (el) {
    if (el.disabled || el.tabIndex < 0 || el.closest('[inert]')) return false;
    var r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0 && getComputedStyle(el).visibility !== 'hidden';
  });
}

// The open layer that holds the keyboard: the photo viewer, a sheet, a menu.
function keyLayer() {
  var viewer = document.getElementById('viewer');
  if (viewer) return viewer;
  var sh = $('#sheet');
  if (sh && !sh.hidden) return sh;
  return $('.pop-menu') || $('.react-pop');
}

document.addEventListener('focusin', function (ev) {
  var el = ev.target;
  focusWas = { el: el, key: focusKey(el),
    sel: typeof el.selectionStart === 'number' ? [el.selectionStart, el.selectionEnd, el.value] : null };
});

var layerOpener = null;
var layerShown = null;

function firstFocus(layer) {
  var list = focusables(layer);
  var field = list.find(function (el) { return isTextField(el) || el.tagName === 'TEXTAREA'; });
  return field || list.find(function (el) { return !el.classList.contains('close'); }) || list[0] || null;
}

function keepFocus() {
  var layer = keyLayer();
  var sh = $('#sheet');
  if (sh && !sh.hidden) {
    // The sheet is a dialog named by its heading.
    var head = sh.querySelector('h3, h2, .sheet-name');
    var name = head ? head.textContent.trim() : '';
    if (name && sh.getAttribute('aria-label') !== name) sh.setAttribute('aria-label', name);
  }
  // A layer that opened takes the focus; one that closed gives it back.
  if (layer !== layerShown) {
    var before = layerShown;
    layerShown = layer;
    $('#app').inert = !!(layer && layer.id);
    if (layer) {
      if (!before) layerOpener = focusWas;
      if (!layer.contains(document.activeElement)) {
        var f = firstFocus(layer);
        if (f) f.focus({ preventScroll: true });
      }
      return;
    }
    var back = layerOpener;
    layerOpener = null;
    if (back && (!document.activeElement || document.activeElement === document.body)) {
      var again = back.el.isConnected ? back.el : back.key ? document.querySelector(back.key) : null;
      if (again) again.focus({ preventScroll: true });
    }
    return;
  }
  if (!focusWas || focusWas.el.isConnected) return;
  if (document.activeElement && document.activeElement !== document.body) return;
  var next = focusWas.key ? document.querySelector(focusWas.key) : null;
  if (next && layer && !layer.contains(next)) next = null;
  if (!next && layer) next = firstFocus(layer);
  if (!next) return;
  next.focus({ preventScroll: true });
  if (focusWas.sel && next.value === focusWas.sel[2] && typeof next.setSelectionRange === 'function') {
    next.setSelectionRange(focusWas.sel[0], focusWas.sel[1]);
  }
}

new MutationObserver(keepFocus).observe(document.documentElement,
  { childList: true, subtree: true, attributes: true, attributeFilter: ['hidden'] });

// Tab stays inside an open sheet, menu or viewer, going round at its ends.
document.addEventListener('keydown', function (ev) {
  if (ev.key !== 'Tab' || ev.altKey || ev.ctrlKey || ev.metaKey) return;
  var layer = keyLayer();
  if (!layer) return;
  var list = focusables(layer);
  if (!list.length) return;
  var at = list.indexOf(document.activeElement);
  var to = null;
  if (at < 0) to = ev.shiftKey ? list[list.length - 1] : list[0];
  else if (!ev.shiftKey && at === list.length - 1) to = list[0];
  else if (ev.shiftKey && at === 0) to = list[list.length - 1];
  if (!to) return;
  ev.preventDefault();
  to.focus();
});

// The message list and the menus by arrow keys. Runs before the page's other
// key handlers: a key used here goes no further (Escape in a message's tools
// only leaves them, and does not also end reply mode).
function stepIn(list, from, key, wrap) {
  var i = list.indexOf(from);
  var n = list.length;
  if (key === 'Home') return list[0];
  if (key === 'End') return list[n - 1];
  var next = i + (key === 'ArrowDown' || key === 'ArrowRight' ? 1 : -1);
  if (wrap) return list[(next + n) % n];
  return list[Math.max(0, Math.min(n - 1, next))];
}

// A message's own controls, which Tab passes by.
function messageControls(m) {
  return Array.prototype.filter.call(m.querySelectorAll(FOCUSABLE), function (el) {
    var r = el.getBoundingClientRect();
    return !el.disabled && r.width > 0 && r.height > 0;
  });
}

var STEP_KEYS = ['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Home', 'End'];

document.addEventListener('keydown', function (ev) {
  if (ev.altKey || ev.ctrlKey || ev.metaKey || ev.isComposing || !ev.target.closest) return;
  var t = ev.target;
  var key = ev.key;
  var to = null;
  var menu = t.closest('.pop-menu, .react-pop');
  var m = menu ? null : t.closest('#msgs .m');
  if (menu) {
    if (STEP_KEYS.indexOf(key) >= 0) to = stepIn(focusables(menu), t, key, true);
  } else if (m && t === m) {
    if (ev.shiftKey) return;
    if (key === 'ArrowUp' || key === 'ArrowDown' || key === 'Home' || key === 'End') {
      to = stepIn(Array.prototype.slice.call(m.parentNode.querySelectorAll('.m')), m, key, false);
    } else if (key === 'Enter') {
      to = messageControls(m)[0] || null;
      if (!to) return;
    } else if (key === 'r' || key === 'R' || key === 'Delete') {
      var b = m.querySelector('.tools [data-act="' + (key === 'Delete' ? 'delete' : 'reply') + '"]');
      if (!b) return;
      ev.preventDefault();
      ev.stopPropagation();
      b.click();
      return;
    } else {
      return;
    }
  } else if (m && !isTextField(t)) {
    if (key === 'Escape') to = m;
    else if (key === 'ArrowLeft' || key === 'ArrowRight' || key === 'Home' || key === 'End') to = stepIn(messageControls(m), t, key, true);
  }
  if (!to) return;
  ev.preventDefault();
  ev.stopPropagation();
  if (to.classList.contains('m')) moveMessageStop(to);
  to.focus();
}, true);

// The message the keyboard is on (or in) carries the list's Tab stop.
document.addEventListener('focusin', function (ev) {
  var m = ev.target.closest && ev.target.closest('#msgs .m');
  if (m && m.tabIndex !== 0) moveMessageStop(m);
  else if (m) ui.msgAt = { convo: m.parentNode.dataset.convo, id: m.id.slice(2) };
});

// ---- tooltips ----

// The system's tooltip outlives the control under a still pointer: a sheet or
// the next screen drawn there keeps showing it until the pointer moves. The
// page draws its own instead. While the pointer is on a control its title
// waits in data-tip (an icon button keeps its name as aria-label), so the
// system never shows it; the page's tip goes with any click, key or scroll,
// and with the control itself.
var tip = { el: null, box: null, timer: 0, label: false };

function hideTip() {
  clearTimeout(tip.timer);
  if (tip.box) tip.box.remove();
  var el = tip.el;
  if (el && el.dataset.tip !== undefined) {
    if (!el.hasAttribute('title')) el.setAttribute('title', el.dataset.tip);
    delete el.dataset.tip;
    if (tip.label) el.removeAttribute('aria-label');
  }
  tip = { el: null, box: null, timer: 0, label: false };
}

function showTip() {
  var el = tip.el;
  if (!el || !el.isConnected || tip.box) return;
  var box = document.createElement('div');
  box.className = 'tip';
  box.setAttribute('aria-hidden', 'true');
  box.textContent = el.dataset.tip;
  document.body.appendChild(box);
  var r = el.getBoundingClientRect();
  var b = box.getBoundingClientRect();
  var top = r.bottom + 6;
  if (top + b.height > window.innerHeight - 4) top = r.top - 6 - b.height;
  box.style.left = Math.max(4, Math.min(r.left + r.width / 2 - b.width / 2, window.innerWidth - 4 - b.width)) + 'px';
  box.style.top = Math.max(4, top) + 'px';
  tip.box = box;
}

document.addEventListener('mouseover', function (ev) {
  var el = ev.target.closest ? ev.target.closest('[title], [data-tip]') : null;
  if (el === tip.el) return;
  hideTip();
  if (!el || !el.getAttribute('title')) return;
  tip.el = el;
  el.dataset.tip = el.getAttribute('title');
  el.removeAttribute('title');
  if (!el.hasAttribute('aria-label') && !el.textContent.trim()) {
    el.setAttribute('aria-label', el.dataset.tip);
    tip.label = true;
  }
  tip.timer = setTimeout(showTip, 600);
});
document.addEventListener('mouseout', function (ev) {
  if (tip.el && (!ev.relatedTarget || !tip.el.contains(ev.relatedTarget))) hideTip();
});
// The title stays put away until the pointer leaves, else the system would
// show it at the pointer's next move.
['mousedown', 'keydown', 'wheel'].forEach(function (type) {
  document.addEventListener(type, function () {
    clearTimeout(tip.timer);
    if (tip.box) tip.box.remove();
    tip.box = null;
  }, true);
});
new MutationObserver(function () { if (tip.el && !tip.el.isConnected) hideTip(); })
  .observe(document.documentElement, { childList: true, subtree: true });

// ---- start-up ----

(async function start() {
  await T.listen('changed', function () { scheduleRefresh(); });
  try {
    ui.version = (await call('about')).version;
  } catch (e) {
    // Without an answer the settings simply show no version.
  }
  // The back end may still be starting (its state not yet there): the page
  // keeps its loading frame and asks again until it answers.
  for (;;) {
    try {
      await refresh();
      break;
    } catch (e) {
      console.error('first refresh failed, trying again:', e);
      await new Promise(function (r) { setTimeout(r, 100); });
    }
  }
  setInterval(scheduleRefresh, 15000);
})().catch(function (e) {
  console.error('start-up stopped:', e);
});
