// Proximity extras: finding a friend by signal strength for ten minutes (the
// asking side's sheet and the request sheet), crossed paths and shared
// interests on the person sheet, the "Find … nearby" chat-menu item, and the
// profile cards for people met and messages carried.
'use strict';

var FIND_NOTES = ['Busy right now', 'Meet you later', 'Not today', 'I\'ll come to you'];

var findPeople = {};
var findSignal = {};
var findSeen = null;
var findTimer = null;

ui.findOpen = null;
ui.findNote = '';
// The find the open sheet last showed, so that its end can be told apart:
// the other side stopping it, or its time running out.
var findShown = null;

function extrasPart() {
  return (S && S.ext && S.ext.extras) || {};
}

function finds() {
  return extrasPart().finds || {};
}

// ---- pure helpers ----

function metres(rssi) {
  return Math.pow(10, (-59 - rssi) / 22);
}

function closeness(m) {
  if (m < 1) return 'Right next to you';
  if (m < 3) return 'Very close';
  if (m < 8) return 'Close';
  if (m < 20) return 'Nearby';
  return 'Far';
}

function distanceText(m) {
  return m < 1 ? '< 1 m' : '~' + Math.floor(m) + ' m';
}

function radarRadius(m) {
  return 18 + 28 * Math.min(1, Math.max(0, Math.log(Math.max(0.5, m) / 0.5) / Math.log(60)));
}

// Once per snapshot object, so that drawing the same snapshot again does not
// weigh it twice in the average.
function sampleSignal(now) {
  if (!S || S === findSeen) return;
  findSeen = S;
  now = now === undefined ? Date.now() : now;
  var f = finds();
  Object.keys(f).forEach(function (id) {
    var e = f[id];
    if (!e || !e.live || e.rssi === null || e.rssi === undefined) return;
    var s = findSignal[id] || (findSignal[id] = { ema: NaN, hist: [] });
    s.ema = isNaN(s.ema) ? e.rssi : s.ema * 0.75 + e.rssi * 0.25;
    s.hist.push([now, s.ema]);
    while (s.hist.length > 1 && now - s.hist[0][0] > 3000) s.hist.shift();
  });
}

// ---- people ----

function findPerson(id) {
  var lists = [(S && S.nearby) || [], (S && S.chats) || []];
  for (var l = 0; l < lists.length; l++) {
    for (var i = 0; i < lists[l].length; i++) if (lists[l][i].id === id) return lists[l][i];
  }
  if (findPeople[id]) return findPeople[id];
  if (!Object.prototype.hasOwnProperty.call(findPeople, id)) {
    findPeople[id] = null;
    call('person', { id: id }).then(function (p) {
      if (p) {
        findPeople[id] = p;
        render();
      }
    }, function () { /* shown as Someone */ });
  }
  return { id: id, name: 'Someone', emoji: '🙂', color: 0 };
}

function displayName(p) {
  var b = typeof window.officialOf === 'function' ? window.officialOf(p.id) : null;
  return b && b.name ? b.name : p.name;
}

// ---- person sheet, chat menu and profile ----

function personExtras(p, v, near) {
  var h = typeof window.badgeExtras === 'function' ? window.badgeExtras(p) : '';
  var n = (extrasPart().crossed || {})[p.id] || 0;
  var mine = (S && S.me && S.me.interests) || [];
  var shared = (p.interests || []).filter(function (k) { return mine.indexOf(k) >= 0; });
  var chips = '';
  shared.forEach(function (k) {
    var known = INTERESTS.filter(function (x) { return x[0] === k; })[0];
    if (!known) return;
    chips += '<span class="px-chip">' + interestPic(k) + esc(known[1]) + '</span>';
  });
  if (n >= 2 || chips) {
    h += '<div class="px-box">';
    if (n >= 2) h += '<div class="px-line">' + icon('Footsteps') + 'Crossed paths ' + n + ' times this week</div>';
    if (chips) h += '<div class="px-line">' + icon('Sparkle') + 'You both like<div class="px-chips">' + chips + '</div></div>';
    h += '</div>';
  }
  if (p.accepted !== false && !p.blocked && !isGroup(p.id)) {
    var f = finds()[p.id];
    var name = displayName(p);
    h += '<button class="btn grey pill find-btn" data-act="find-start" data-id="' + esc(p.id) + '">' + icon('Radar') +
      esc(f && f.live ? 'Finding ' + name : 'Find ' + name + ' nearby') + '</button>';
  }
  return h;
}

function chatMenuExtras(id, items) {
  if (isGroup(id) || id === ROOM) return items;
  var c = ((S && S.chats) || []).filter(function (x) { return x.id === id; })[0];
  if (c && c.request) return items;
  var p = findPerson(id);
  items.splice(1, 0, { label: esc('Find ' + displayName(p) + ' nearby'), act: 'find-start', data: { id: id } });
  return items;
}

function profileExtras() {
  var h = typeof window.badgesProfileCard === 'function' ? window.badgesProfileCard() : '';
  var x = extrasPart();
  var met = Number(x.met) || 0;
  var carrying = Number(x.carrying) || 0;
  var dots = '';
  for (var i = 0; i < 20; i++) dots += '<i class="dot' + (i < Math.min(met, 20) ? ' on' : '') + '"></i>';
  return h + '<div class="bento"><div class="card met"><b>' + met + (met === 1 ? ' person' : ' people') +
    '</b><span>crossed paths, kept on this laptop</span><div class="dots">' + dots + '</div></div>' +
    '<div class="card carried"><b>' + carrying + '</b><span>' + (carrying === 1 ? 'message' : 'messages') +
    ' carried for others</span></div></div>';
}

// ---- the sheets ----

function sheetEl() {
  return $('#sheet');
}

function showSheet(html) {
  var sh = sheetEl();
  sh.innerHTML = html;
  sh.hidden = false;
}

function sticker(key) {
  return '<img class="find-sor" src="assets/sticker/' + key + '.webp" alt="">';
}

function renderFindRequest(id) {
  var p = findPerson(id);
  var chips = FIND_NOTES.map(function (n) {
    return '<button class="chip' + (ui.findNote === n ? ' on' : '') + '" data-act="find-note" data-v="' + esc(n) + '">' + esc(n) + '</button>';
  }).join('');
  showSheet('<div class="card sheet-card find-ask" data-find-ask="' + esc(id) + '">' + sticker('hi') +
    '<h3>' + esc(displayName(p)) + ' wants to find you</h3>' +
    '<p class="sub">For 10 minutes your devices show each other\'s distance. You can stop any time.</p>' +
    '<div class="find-notes"><span>Saying no? Add a note:</span><div>' + chips + '</div></div>' +
    '<div class="find-answers"><button class="btn grey" data-act="find-answer" data-id="' + esc(id) + '" data-v="0">Not now</button>' +
    '<button class="btn" data-act="find-answer" data-id="' + esc(id) + '" data-v="1">Allow 10 min</button></div></div>');
}

function findRadar(p, s) {
  var m = metres(s.ema);
  var trend = s.hist.length > 2 ? s.ema - s.hist[0][1] : 0;
  var r = radarRadius(m);
  var me = (S && S.me) || {};
  return '<div class="find-radar"><i class="fr-ring"></i><i class="fr-ring r2"></i><i class="fr-ring r3"></i>' +
    '<span class="find-me">' + avatar(me, 46) + '</span><span class="find-peer" style="top:' + (50 - r).toFixed(2) + '%">' +
    avatar(p, 54) + '</span></div><div class="find-m">' + esc(distanceText(m)) + '</div><div class="find-close">' + closeness(m) +
    '</div><div class="find-trend">' + (trend > 2 ? 'Getting closer' : trend < -2 ? 'Getting further' : 'Hold steady or keep walking') +
    '</div><p class="find-hint">Laptops have no compass, so there is no arrow: walk a few steps and watch the distance.</p>';
}

function renderFind() {
  var id = ui.findOpen;
  if (!id) return;
  var e = finds()[id];
  var p = findPerson(id);
  var name = esc(displayName(p));
  var now = Date.now();
  var head = '<div class="find-top"><button class="icon-btn" data-act="find-close" title="Close">' + icon('Close') + '</button>';
  if (e && e.live) head += '<span>Shared for ' + (Math.floor((e.until - now) / 60000) + 1) + ' min</span>';
  head += '</div>';
  var body;
  var s = findSignal[id];
  // An entry goes before its time only when the other side ends it (our own
  // Stop closes this sheet): a find shared or waited for that ends so says so,
  // and goes on saying so at every later refresh until the sheet is closed or
  // the search is started again.
  var had = findShown && findShown.id === id ? findShown : null;
  var stopped = !e && had && (had.stopped || (!had.declined && !had.incoming && (!had.live || had.until > now)));
  findShown = e ? { id: id, live: !!e.live, until: e.until || 0, declined: !!e.declined, incoming: !!e.incoming }
    : stopped ? { id: id, stopped: true } : null;
  if (stopped) {
    body = '<h3>' + name + ' stopped sharing</h3><p class="sub">Ask from their chat.</p>';
  } else if (!e) {
    body = '<h3>Not finding ' + name + '</h3><p class="sub">Ask from their chat.</p>';
  } else if (e.declined) {
    body = sticker('sad') + '<h3>' + name + ' said not now</h3>' +
      (e.note ? '<p class="find-note">“' + esc(e.note) + '”</p>' : '') + '<p class="sub">You can ask again later.</p>';
  } else if (e.incoming && !e.live) {
    body = '<h3>' + name + ' wants to find you</h3><p class="sub">Allow from the request.</p>';
  } else if (!e.live) {
    body = sticker('think') + '<h3>Waiting for ' + name + '…</h3><p class="sub">They need to allow it on their device.</p>';
  } else if (now - e.accepted_at < 2500) {
    body = sticker('yes') + '<h3>' + name + ' said yes!</h3><p class="sub">Getting your distance…</p>';
    clearTimeout(findTimer);
    findTimer = setTimeout(function () {
      if (ui.findOpen === id && $('#sheet .find-sheet')) renderFind();
    }, Math.max(0, e.accepted_at + 2600 - now));
  } else if (e.rssi === null || e.rssi === undefined || !s || isNaN(s.ema)) {
    body = '<div class="find-radar idle"><i class="fr-ring"></i><i class="fr-ring r2"></i><i class="fr-ring r3"></i><span class="find-me">' +
      avatar((S && S.me) || {}, 54) + '</span></div><h3>' + name +
      (e.hops === null || e.hops === undefined ? ' is out of range' : ' is ' + esc(e.hops) + ' hops away') + '</h3>' +
      '<p class="find-hint">Distance shows once your devices are linked directly. Head where people are and keep this open.</p>';
  } else {
    body = findRadar(p, s);
  }
  showSheet('<div class="card sheet-card find-sheet">' + head + '<div class="find-body">' + body + '</div>' +
    (e ? '<button class="btn grey find-stop" data-act="find-stop" data-id="' + esc(id) + '">Stop</button>' : '') + '</div>');
}

function findAfterRender() {
  if (!S || !S.onboarded) return;
  sampleSignal();
  var f = finds();
  var asking = null;
  Object.keys(f).some(function (id) {
    if (f[id] && f[id].incoming && !f[id].live) { asking = id; return true; }
    return false;
  });
  var sh = sheetEl();
  var shown = sh.hidden ? null : sh.querySelector('[data-find-ask]');
  if (asking && (sh.hidden || shown)) {
    if (!shown || shown.dataset.findAsk !== asking) {
      // A request already on screen stays until it is answered or gone.
      if (shown && f[shown.dataset.findAsk] && f[shown.dataset.findAsk].incoming && !f[shown.dataset.findAsk].live) return;
      ui.findNote = '';
      renderFindRequest(asking);
    }
    return;
  }
  if (shown && !(f[shown.dataset.findAsk] && f[shown.dataset.findAsk].incoming && !f[shown.dataset.findAsk].live)) {
    closeSheet();
    return;
  }
  if (ui.findOpen && !sh.hidden && sh.querySelector('.find-sheet')) renderFind();
}

var extrasShellRender = render;
render = function () {
  extrasShellRender();
  findAfterRender();
};
// The first refresh may have drawn the page before this script was loaded:
// draw it again with this part.
if (S) render();

EXT_ACTIONS['find-start'] = async function (el) {
  var id = el.dataset.id;
  try {
    await ext('extras', 'find-ask', { id: id });
  } catch (e) {
    toast(e);
    return;
  }
  ui.findOpen = id;
  findShown = null;
  renderFind();
};
EXT_ACTIONS['find-close'] = function () { ui.findOpen = null; findShown = null; closeSheet(); };
EXT_ACTIONS['find-stop'] = async function (el) {
  ui.findOpen = null;
  findShown = null;
  closeSheet();
  await ext('extras', 'find-stop', { id: el.dataset.id });
};
EXT_ACTIONS['find-note'] = function (el) {
  ui.findNote = ui.findNote === el.dataset.v ? '' : el.dataset.v;
  var shown = $('#sheet [data-find-ask]');
  if (shown) renderFindRequest(shown.dataset.findAsk);
};
EXT_ACTIONS['find-answer'] = async function (el) {
  var id = el.dataset.id;
  var allow = el.dataset.v === '1';
  closeSheet();
  await ext('extras', 'find-answer', { id: id, allow: allow, note: allow ? '' : ui.findNote || '' });
  if (allow) {
    ui.findOpen = id;
    findShown = null;
    renderFind();
  }
};

window.personExtras = personExtras;
window.chatMenuExtras = chatMenuExtras;
window.profileExtras = profileExtras;
