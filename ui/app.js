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
    h += '<button class="rail-item' + (ui.tab === t[0] ? ' on' : '') + '" data-act="tab" data-tab="' + t[0] + '">' +
      icon(t[1]) + '<span class="label">' + t[2] + '</span>' +
      (n ? '<span class="count">' + esc(n) + '</span>' : '') + '</button>';
  });
  var radio = S.radio || '';
  var line = !S.me || S.me.visible !== false
    ? (S.mesh_count ? esc(S.mesh_count) + ' in reach' : 'On the air')
    : 'Ghost mode';
  h += '</nav><div class="radio"><span class="dot' + (radio === LIVE_RADIO ? ' live' : '') + '"></span>' +
    '<div class="radio-text"><b>' + line + '</b><span>' + (radio ? esc(radio) : 'Starting Bluetooth…') +
    '</span></div></div>';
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
  MAIN.html = '<div class="welcome"><div class="card welcome-card"><img class="mascot" src="assets/sor/sor_hi.webp" alt="">' +
    '<h1 class="two-tone">Welcome to Sorvane<span>Chat with people around you</span></h1></div></div>';
}

function renderRadar() {
  MAIN.html = '<div class="page"><div class="page-in"><h1 class="two-tone">Radar<span>People nearby</span></h1></div></div>';
}

function renderChats() {
  MAIN.html = '<div class="chats"><div class="list"><h2>Chats</h2><div class="scroll"></div></div>' +
    '<section class="convo-panel" id="convo"></section></div>';
  renderConvo(null);
}

function renderHere() {
  MAIN.html = '<div class="chats here"><section class="convo-panel" id="convo"></section></div>';
  renderConvo(null);
}

function renderProfile() {
  if (!ui.form) startForm();
  MAIN.html = '<div class="page narrow"><div class="page-in"><h1 class="two-tone">Profile<span>How people nearby see you</span></h1></div></div>';
}

function renderSettings() {
  MAIN.html = '<div class="page narrow"><div class="page-in"><h1 class="two-tone">Settings<span>This laptop</span></h1></div></div>';
}

function renderBoard() {
  return typeof window.boardBody === 'function' ? window.boardBody() : '';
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

function keepComposer() {
  var ta = $('#compose');
  if (!ta) return null;
  return { text: ta.value, focus: document.activeElement === ta, start: ta.selectionStart, end: ta.selectionEnd };
}

function renderConvo(keep) {
  var box = $('#convo');
  if (!box || !chatView) return;
  box.innerHTML = '<div id="msgs" class="scroll"></div><div class="composer">' +
    '<textarea id="compose" rows="1"></textarea><button id="send" class="send" data-act="send">' +
    icon('Send') + '</button></div>';
  var ta = $('#compose');
  ta.value = keep ? keep.text : (ui.draft[ui.chat] || '');
  autosize(ta);
}

function autosize(ta) {
  if (!ta) return;
  ta.style.height = 'auto';
  ta.style.height = Math.min(ta.scrollHeight, 160) + 'px';
  var b = $('#send');
  if (b) b.disabled = !ta.value.trim();
}

function closeSheet() {
  var sh = $('#sheet');
  sh.hidden = true;
  sh.innerHTML = '';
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
  if (!text) return;
  var convo = ui.tab === 'here' ? ROOM : ui.chat;
  ta.value = '';
  delete ui.draft[convo];
  if (ui.editing) {
    var id = ui.editing;
    ui.editing = null;
    autosize(ta);
    await call('edit', { id: id, text: text });
  } else {
    var reply = ui.reply || null;
    ui.reply = null;
    autosize(ta);
    await call('send', { convo: convo, kind: 'text', body: text, replyTo: reply });
  }
}

// ---- theme and toast ----

var darkQuery = window.matchMedia('(prefers-color-scheme: dark)');

function applyTheme() {
  var pref = (S && S.theme) || 'system';
  var dark = pref === 'dark' || (pref === 'system' && darkQuery.matches);
  document.documentElement.setAttribute('data-theme', dark ? 'dark' : 'light');
}

darkQuery.addEventListener('change', applyTheme);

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
  tab: function (el) { return switchTab(el.dataset.tab); },
  send: function () { return send(); }
};

document.addEventListener('click', function (ev) {
  var sheet = $('#sheet');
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
  if (ev.target.id === 'compose') autosize(ev.target);
});

document.addEventListener('keydown', function (ev) {
  if (ev.target.id === 'compose' && ev.key === 'Enter' && !ev.shiftKey && !ev.isComposing) {
    ev.preventDefault();
    send();
  }
});

// ---- start-up ----

(async function start() {
  await T.listen('changed', function () { scheduleRefresh(); });
  try {
    ui.version = (await call('about')).version;
  } catch (e) {
    // Without an answer the settings simply show no version.
  }
  await refresh();
  setInterval(scheduleRefresh, 15000);
})().catch(function (e) {
  console.error('start-up stopped:', e);
});
