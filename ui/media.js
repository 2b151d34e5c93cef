// Photos, files, voice notes and polls in the conversation: message bodies,
// the composer's attach and poll buttons, the pickers and drops, the voice
// player, the photo viewer and the new-poll sheet. Plugs into app.js through
// mediaBody, composerExtras and EXT_ACTIONS; changes go through ext "media".
'use strict';

var PHOTO_EXT = ['jpg', 'jpeg', 'png', 'webp'];
var NO_PICKERS = 'File pickers are unavailable';
var NOT_HERE = "Photos and files can't be posted to Here";
// An own file whose pieces the connection to its recipient is too small to
// carry: it goes by itself once a larger connection appears.
var NO_ROOM = 'Waiting for a connection that can carry it';

var mediaMemo = { src: undefined, done: new Set(), gone: new Set(), waiting: new Set(), progress: new Map() };
var voice = { fid: null, audio: null, failed: new Set(), url: null };
var canOgg = (function () {
  try {
    return !!document.createElement('audio').canPlayType('audio/ogg; codecs=opus');
  } catch (e) {
    return false;
  }
})();

// The snapshot's media part as sets, rebuilt only when it is a new object.
function mediaState() {
  var m = S && S.ext ? S.ext.media : null;
  if (m !== mediaMemo.src) {
    var progress = new Map();
    var p = m && m.progress && typeof m.progress === 'object' ? m.progress : {};
    Object.keys(p).forEach(function (k) {
      var n = Number(p[k]);
      if (isFinite(n)) progress.set(k, n);
    });
    mediaMemo = {
      src: m,
      done: new Set(m && Array.isArray(m.done) ? m.done : []),
      gone: new Set(m && Array.isArray(m.gone) ? m.gone : []),
      waiting: new Set(m && Array.isArray(m.waiting) ? m.waiting : []),
      progress: progress
    };
  }
  return mediaMemo;
}

function mediaUrl(fid) {
  if (T && typeof T.convertFileSrc === 'function') return T.convertFileSrc(fid, 'sormedia');
  return 'sormedia://localhost/' + encodeURIComponent(fid);
}

function sizeLabel(n) {
  n = Number(n) || 0;
  if (n >= 1048576) return (n / 1048576).toFixed(1) + ' MB';
  if (n >= 1024) return Math.floor(n / 1024) + ' KB';
  return n + ' B';
}

function durLabel(ms) {
  var secs = Math.floor((Number(ms) || 0) / 1000);
  if (!(secs > 0)) secs = 0;
  return Math.floor(secs / 60) + ':' + String(secs % 60).padStart(2, '0');
}

var B64 = /^[A-Za-z0-9+/]*={0,2}$/;

function voiceBars(wave) {
  var bytes = null;
  if (typeof wave === 'string' && wave && B64.test(wave)) {
    try {
      bytes = atob(wave);
    } catch (e) {
      bytes = null;
    }
  }
  var out = [];
  if (!bytes) {
    for (var i = 0; i < 40; i++) out.push(0.15);
    return out;
  }
  for (var j = 0; j < bytes.length; j++) out.push(bytes.charCodeAt(j) / 255);
  return out;
}

function ring(p, cls) {
  var known = typeof p === 'number' && isFinite(p);
  var turn = known ? Math.max(0.03, Math.min(1, p)).toFixed(3) : '';
  return '<span class="media-ring' + (known ? '' : ' spin') + (cls ? ' ' + esc(cls) : '') + '"' +
    (known ? ' data-turn="' + turn + '"' : '') + '></span>';
}

function kindTitle(kind) {
  return kind === 'image' ? 'Photo' : kind === 'voice' ? 'Voice message' : 'File';
}

function kindIcon(kind) {
  return kind === 'image' ? 'Image' : kind === 'voice' ? 'Mic' : 'File';
}

function voiceCanPlay(fid, done) {
  if (voice.failed.has(fid)) return false;
  return canOgg || !done;
}

function mediaBody(m, v) {
  var meta = parseJson(typeof m.body === 'string' ? m.body : '');
  if (!meta || typeof meta.fid !== 'string' || !meta.fid) {
    return '<div class="file-box bad"><span class="file-ic">' + icon('File') + '</span><div class="file-text">' +
      '<b class="file-name">' + kindTitle(m.kind) + '</b><div class="file-status">Could not read this message</div></div></div>';
  }
  var st = mediaState();
  var fid = meta.fid;
  var done = st.done.has(fid);
  var p = st.progress.has(fid) ? st.progress.get(fid) : null;
  var quote = '';
  if (m.reply_to) {
    quote = '<button class="quote" data-act="jump" data-id="' + esc(m.reply_to) + '"><b>' + esc(nameOf(v, m.quote_author)) +
      '</b> <span>' + esc(m.quote) + '</span></button>';
  }
  var name = typeof meta.name === 'string' && plainName(meta.name) ? plainName(meta.name) : 'File';
  if (st.gone.has(fid) && !done) {
    return quote + '<div class="media-gone">' + icon(kindIcon(m.kind), 'sm') + '<span>' +
      esc(m.kind === 'image' ? 'Photo' : m.kind === 'voice' ? 'Voice message' : name) + ' removed</span></div>';
  }
  var stuck = m.mine && done && p !== null && st.waiting.has(fid);
  if (m.kind === 'image') return quote + photoBody(m, meta, done, p, stuck);
  if (m.kind === 'voice') return quote + voiceBody(m, meta, done, p);
  var status;
  if (stuck) status = NO_ROOM;
  else if (done) status = m.mine && p !== null ? 'Sending · ' + Math.round(p * 100) + '%' : sizeLabel(meta.size);
  else status = sizeLabel(meta.size) + ' · ' + (p !== null ? Math.round(p * 100) + '%' : 'waiting');
  return quote + '<div class="file-box' + (m.mine ? ' mine' : '') + '"><span class="file-ic">' + (done ? icon('File') : ring(p)) +
    '</span><div class="file-text">' + fileName(name) +
    '<div class="file-status">' + esc(status) + '</div>' +
    (done ? '<div class="file-buttons"><button class="btn sm" data-act="media-open" data-fid="' + esc(fid) + '">Open</button>' +
      '<button class="btn sm" data-act="media-save" data-fid="' + esc(fid) + '">Save</button></div>' : '') +
    '</div></div>';
}

function photoRatio(w, h) {
  w = Number(w) || 0;
  h = Number(h) || 0;
  if (w <= 0 || h <= 0) return 1;
  return Math.max(0.5, Math.min(2, w / h));
}

function photoBody(m, meta, done, p, stuck) {
  var ratio = photoRatio(meta.w, meta.h);
  var width = Math.round(Math.min(260, window.innerWidth * 0.6, 380 * ratio));
  var attrs = ' data-ratio="' + ratio + '" data-width="' + width + '"';
  if (done) {
    var tag = stuck ? '<span class="photo-tag wait">' + esc(NO_ROOM) + '</span>' :
      m.mine && p !== null ? '<span class="photo-tag">' + Math.round(p * 100) + '%</span>' : '';
    return '<button class="photo" data-act="media-view" data-fid="' + esc(meta.fid) + '" title="Open photo"' + attrs + '>' +
      '<img src="' + esc(mediaUrl(meta.fid)) + '" alt="">' + tag + '</button>';
  }
  // The thumbnail is peer text: only plain base64 is used, and it goes in
  // through the style object, never into the markup.
  var thumb = typeof meta.thumb === 'string' && meta.thumb && B64.test(meta.thumb) ? meta.thumb : '';
  return '<button class="photo waiting" disabled title="Arriving…"' + attrs + '>' +
    (thumb ? '<span class="photo-thumb" data-thumb="' + esc(thumb) + '"></span>' : '') + ring(p, 'big') + '</button>';
}

function voiceBody(m, meta, done, p) {
  var fid = meta.fid;
  var playable = voiceCanPlay(fid, done);
  var bars = voiceBars(meta.wave);
  var button;
  if (!done) button = '<button class="voice-btn" disabled>' + ring(p, 'sm') + '</button>';
  else if (!playable) button = '<button class="voice-btn" data-act="media-open" data-fid="' + esc(fid) + '" title="Open in another app">' + icon('ArrowUpRight') + '</button>';
  else button = '<button class="voice-btn" data-act="voice-play" data-fid="' + esc(fid) + '" title="Play">' + '<span class="play-sym"></span></button>';
  var seek = done && playable;
  return '<div class="voice' + (m.mine ? ' mine' : '') + '" data-voice="' + esc(fid) + '" data-dur="' + (Number(meta.dur) || 0) + '">' + button +
    '<div class="voice-col"><div class="bars"' + (seek ? ' data-act="voice-seek" data-fid="' + esc(fid) + '"' : '') + '>' +
    bars.map(function (b) { return '<i data-h="' + Math.round(Math.max(0.12, b) * 100) + '"></i>'; }).join('') + '</div>' +
    '<div class="voice-meta"><span class="voice-time">' + durLabel(meta.dur) + '</span>' +
    (done && !playable ? '<span class="voice-note">Can\'t play here · <button class="link" data-act="media-open" data-fid="' + esc(fid) + '">Open</button></span>' : '') +
    '</div></div></div>';
}

// The name in two parts when it is long, so that what is cut is the middle
// and the end (".txt", ".exe") stays in view.
function fileName(name) {
  var cs = Array.from(name);
  var dot = name.lastIndexOf('.');
  var ext = dot > 0 ? Array.from(name.slice(dot)).length : 0;
  var keep = ext > 0 && ext <= 10 ? ext + 4 : 8;
  var title = ' title="' + esc(name) + '"';
  if (cs.length <= keep + 6) return '<b class="file-name"' + title + '>' + esc(name) + '</b>';
  return '<b class="file-name cut"' + title + '><span class="file-head">' + esc(cs.slice(0, cs.length - keep).join('')) +
    '</span><span class="file-tail">' + esc(cs.slice(cs.length - keep).join('')) + '</span></b>';
}

function composerExtras(id, v) {
  if (v && v.group && !v.group.active) return '';
  if (id === ROOM) {
    return '<button class="ib round" data-act="media-poll" data-convo="' + esc(id) + '" title="New poll">' + icon('Poll') + '</button>';
  }
  return '<button class="ib" data-act="attach-menu" data-convo="' + esc(id) + '" title="Attach">' + icon('Paperclip') + '</button>';
}

// Styles the markup cannot carry (sizes, rings, bars, thumbnails) go in
// through the style object, so no peer text is ever read as CSS or markup.
function paintMedia(root) {
  (root || document).querySelectorAll('.photo[data-ratio]').forEach(function (el) {
    el.style.aspectRatio = String(Number(el.dataset.ratio) || 1);
    el.style.width = (Number(el.dataset.width) || 260) + 'px';
  });
  (root || document).querySelectorAll('.media-ring[data-turn]').forEach(function (el) {
    el.style.setProperty('--turn', String(Number(el.dataset.turn) || 0));
  });
  (root || document).querySelectorAll('.bars > i[data-h]').forEach(function (el) {
    el.style.height = (Number(el.dataset.h) || 12) + '%';
  });
  (root || document).querySelectorAll('.photo-thumb[data-thumb]').forEach(function (el) {
    var t = el.dataset.thumb;
    if (B64.test(t)) el.style.backgroundImage = 'url("data:image/webp;base64,' + t + '")';
  });
  document.querySelectorAll('[data-voice]').forEach(function (el) { paintVoice(el.dataset.voice); });
}

new MutationObserver(function () { paintMedia(); }).observe(document.documentElement, { childList: true, subtree: true });

// ---- sending ----

function pickedConvo() {
  return ui.tab === 'here' ? ROOM : ui.chat;
}

async function sendPicked(kind, path) {
  var convo = pickedConvo();
  if (!convo || !path) return;
  if (convo === ROOM) {
    toast(NOT_HERE);
    return;
  }
  var reply = ui.reply || null;
  ui.reply = null;
  if (kind === 'photo') toast('Preparing photo…');
  try {
    await ext('media', kind === 'photo' ? 'send_photo' : 'send_file', { convo: convo, path: path, reply_to: reply });
  } catch (e) {
    toast(e);
  }
  renderConvo(keepComposer());
}

async function pick(kind) {
  if (!T || !T.dialog) {
    toast(NO_PICKERS);
    return;
  }
  var options = kind === 'photo'
    ? { title: 'Send a photo', multiple: false, directory: false,
      // GTK's globs match case, so both spellings are offered.
      filters: [{ name: 'Photos', extensions: PHOTO_EXT.concat(PHOTO_EXT.map(function (e) { return e.toUpperCase(); })) }] }
    : { title: 'Send a file', multiple: false, directory: false };
  var path;
  try {
    path = await T.dialog.open(options);
  } catch (e) {
    toast(e);
    return;
  }
  if (Array.isArray(path)) path = path[0];
  if (typeof path === 'string' && path) await sendPicked(kind, path);
}

async function saveMedia(fid) {
  if (!T || !T.dialog) {
    toast(NO_PICKERS);
    return;
  }
  try {
    var name = await ext('media', 'name', { fid: fid });
    var path = await T.dialog.save({ title: 'Save file', defaultPath: name });
    if (typeof path !== 'string' || !path) return;
    await ext('media', 'save', { fid: fid, path: path });
    toast('Saved');
  } catch (e) {
    toast(e);
  }
}

async function openMedia(fid) {
  try {
    await ext('media', 'open', { fid: fid });
  } catch (e) {
    toast(e);
  }
}

// ---- voice notes ----

function voiceFailed(fid) {
  voice.failed.add(fid);
  if (voice.fid === fid) {
    if (voice.audio) voice.audio.pause();
    voice.fid = null;
    voice.audio = null;
  }
  paintVoice(fid);
  renderConvo(keepComposer());
}

function paintVoice(fid) {
  var el = null;
  document.querySelectorAll('[data-voice]').forEach(function (x) { if (x.dataset.voice === fid) el = x; });
  if (!el) return;
  var a = voice.fid === fid ? voice.audio : null;
  var len = a && isFinite(a.duration) && a.duration > 0 ? a.duration : 0;
  var frac = a && len ? Math.min(1, a.currentTime / len) : 0;
  var bars = el.querySelectorAll('.bars > i');
  bars.forEach(function (b, i) { b.classList.toggle('lit', (i + 0.5) / bars.length <= frac); });
  var btn = el.querySelector('.voice-btn[data-act="voice-play"]');
  if (btn) {
    var playing = !!a && !a.paused;
    btn.classList.toggle('playing', playing);
    btn.title = playing ? 'Pause' : 'Play';
  }
  var time = el.querySelector('.voice-time');
  var label = a && a.currentTime > 0 ? durLabel(a.currentTime * 1000) : durLabel(el.dataset.dur);
  // Written only when it changes: the painter runs on every change of the page.
  if (time && time.textContent !== label) time.textContent = label;
}

// The web view's player loads no custom scheme: the note is fetched whole and
// played from a blob: address, where seeking works inside memory.
async function voiceToggle(fid, seek) {
  if (!canOgg) {
    voiceFailed(fid);
    return;
  }
  if (voice.fid !== fid) {
    var before = voice;
    if (before.audio) before.audio.pause();
    if (before.url) URL.revokeObjectURL(before.url);
    voice = { fid: fid, audio: null, failed: before.failed, url: null };
    if (before.fid) paintVoice(before.fid);
    var a = new Audio();
    voice.audio = a;
    ['timeupdate', 'pause', 'play'].forEach(function (e) { a.addEventListener(e, function () { paintVoice(fid); }); });
    a.addEventListener('ended', function () { a.currentTime = 0; paintVoice(fid); });
    a.addEventListener('error', function () { if (voice.audio === a) voiceFailed(fid); });
    if (typeof seek === 'number') {
      a.addEventListener('loadedmetadata', function () {
        if (isFinite(a.duration)) a.currentTime = seek * a.duration;
      }, { once: true });
    }
    try {
      var res = await fetch(mediaUrl(fid));
      if (!res.ok) throw new Error('status ' + res.status);
      var blob = await res.blob();
      if (voice.audio !== a) return;
      voice.url = URL.createObjectURL(blob);
      a.src = voice.url;
      await a.play();
    } catch (e) {
      if (voice.audio === a) voiceFailed(fid);
    }
    return;
  }
  var cur = voice.audio;
  if (!cur) return;
  if (typeof seek === 'number' && isFinite(cur.duration) && cur.duration > 0) {
    cur.currentTime = seek * cur.duration;
    if (cur.paused) await cur.play().catch(function () { voiceFailed(fid); });
  } else if (cur.paused) {
    await cur.play().catch(function () { voiceFailed(fid); });
  } else {
    cur.pause();
  }
}

// ---- the photo viewer ----

function closeViewer() {
  var v = document.getElementById('viewer');
  if (v) v.remove();
}

function openViewer(fid) {
  closeViewer();
  var layer = document.createElement('div');
  layer.id = 'viewer';
  layer.dataset.act = 'viewer-close';
  layer.setAttribute('role', 'dialog');
  layer.setAttribute('aria-modal', 'true');
  layer.setAttribute('aria-label', 'Photo');
  layer.innerHTML = '<div class="viewer-bar">' +
    '<button class="vbtn" data-act="media-save" data-fid="' + esc(fid) + '">Save</button>' +
    '<button class="vbtn" data-act="media-open" data-fid="' + esc(fid) + '">Open</button>' +
    '<button class="vbtn round" data-act="viewer-close" title="Close">' + icon('Close') + '</button></div>' +
    '<img class="viewer-img" data-act="viewer-close" src="' + esc(mediaUrl(fid)) + '" alt="">';
  document.body.appendChild(layer);
}

document.addEventListener('keydown', function (ev) {
  if (ev.key === 'Escape' && document.getElementById('viewer')) {
    closeViewer();
    ev.stopImmediatePropagation();
  }
}, true);

// ---- the poll sheet ----

function pollReady(p) {
  return !!p && String(p.q).trim() !== '' && p.o.filter(function (o) { return String(o).trim() !== ''; }).length >= 2;
}

function drawPoll() {
  var p = ui.poll;
  if (!p) return;
  var sh = $('#sheet');
  sh.innerHTML = '<div class="card sheet-card poll-sheet">' + closeX() +
    '<h3>New poll</h3><p class="sub">' + (p.convo === ROOM ? 'Everyone here can vote. Votes show as counts.' : 'Everyone in this chat can vote once.') + '</p>' +
    '<label class="label-text" for="poll-q">Question</label>' +
    '<input type="text" class="field" id="poll-q" maxlength="140" autocomplete="off" placeholder="Ask a question" value="' + esc(p.q) + '">' +
    '<div class="label-text">Options</div><div class="poll-opts">' + p.o.map(function (o, i) {
      return '<input type="text" class="field poll-o" data-i="' + i + '" maxlength="60" autocomplete="off" placeholder="Option ' + (i + 1) + '" value="' + esc(o) + '">';
    }).join('') + '</div>' +
    (p.o.length < 6 ? '<button class="poll-add" data-act="poll-add">' + icon('Plus', 'sm') + 'Add an option</button>' : '') +
    '<div class="confirm-buttons"><button class="btn grey" data-act="close-sheet">Cancel</button>' +
    '<button class="btn" id="poll-send" data-act="poll-send"' + (pollReady(p) ? '' : ' disabled') + '>Send</button></div></div>';
  sh.hidden = false;
}

document.addEventListener('input', function (ev) {
  var p = ui.poll;
  if (!p) return;
  if (ev.target.id === 'poll-q') p.q = ev.target.value;
  else if (ev.target.classList && ev.target.classList.contains('poll-o')) p.o[Number(ev.target.dataset.i)] = ev.target.value;
  else return;
  var send = document.getElementById('poll-send');
  if (send) send.disabled = !pollReady(p);
});

// ---- drops ----

function dropTarget() {
  return ui.tab === 'chats' && !!ui.chat && !!chatView && chatView.id === ui.chat && !(chatView.group && !chatView.group.active);
}

function dropOutline(on) {
  var box = $('#convo');
  if (box) box.classList.toggle('drop-on', on);
}

async function dropFiles(paths) {
  dropOutline(false);
  if (!dropTarget()) {
    if (ui.tab === 'here') toast(NOT_HERE);
    return;
  }
  var list = Array.isArray(paths) ? paths.slice(0, 10) : [];
  for (var i = 0; i < list.length; i++) {
    var p = list[i];
    if (typeof p !== 'string' || !p) continue;
    var dot = p.lastIndexOf('.');
    var ext_ = dot >= 0 ? p.slice(dot + 1).toLowerCase() : '';
    await sendPicked(PHOTO_EXT.indexOf(ext_) >= 0 ? 'photo' : 'file', p);
  }
}

if (T && typeof T.listen === 'function') {
  ['drag-enter', 'drag-over'].forEach(function (e) {
    Promise.resolve(T.listen(e, function () { dropOutline(dropTarget()); })).catch(function () {});
  });
  Promise.resolve(T.listen('drag-leave', function () { dropOutline(false); })).catch(function () {});
  Promise.resolve(T.listen('drag-drop', function (e) {
    var paths = e && e.payload ? e.payload.paths : null;
    dropFiles(paths).catch(function (err) { console.error('drop:', err); });
  })).catch(function () {});
}

// ---- click actions ----

Object.assign(EXT_ACTIONS, {
  'attach-menu': function (el) {
    popMenu(el, [
      { label: icon('Image', 'sm') + 'Photo', act: 'media-pick', data: { kind: 'photo' } },
      { label: icon('File', 'sm') + 'File', act: 'media-pick', data: { kind: 'file' } },
      { label: icon('Poll', 'sm') + 'Poll', act: 'media-poll', data: { convo: el.dataset.convo || '' } }
    ]);
  },
  'media-pick': function (el) { return pick(el.dataset.kind === 'photo' ? 'photo' : 'file'); },
  'media-open': function (el) { return openMedia(el.dataset.fid); },
  'media-save': function (el) { return saveMedia(el.dataset.fid); },
  'media-view': function (el) { openViewer(el.dataset.fid); },
  'viewer-close': function (el, ev) {
    // Only the dark area, the photo and the close button close it.
    var hit = ev && ev.target && ev.target.closest ? ev.target.closest('[data-act]') : el;
    if (hit === el) closeViewer();
  },
  'voice-play': function (el) { return voiceToggle(el.dataset.fid); },
  'voice-seek': function (el, ev) {
    var r = el.getBoundingClientRect();
    var f = r.width > 0 ? (ev.clientX - r.left) / r.width : 0;
    return voiceToggle(el.dataset.fid, Math.max(0, Math.min(1, f)));
  },
  'media-poll': function (el) {
    ui.poll = { convo: el.dataset.convo || pickedConvo(), q: '', o: ['', ''] };
    drawPoll();
    var q = document.getElementById('poll-q');
    if (q) q.focus();
  },
  'poll-add': function () {
    if (!ui.poll || ui.poll.o.length >= 6) return;
    ui.poll.o.push('');
    drawPoll();
    var all = document.querySelectorAll('.poll-o');
    if (all.length) all[all.length - 1].focus();
  },
  'poll-send': async function () {
    var p = ui.poll;
    if (!pollReady(p)) return;
    closeSheet();
    ui.poll = null;
    try {
      await ext('media', 'send_poll', { convo: p.convo, q: p.q, o: p.o });
    } catch (e) {
      toast(e);
    }
  }
});
