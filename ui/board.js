// The Board segment of the Here tab: live posts from people around, opened in
// place to vote, reply or message the author, and the editor that writes a
// new post with a photo shrunk small enough to travel device to device.
// The page never changes posts itself: every change goes to the back end and
// shows at the next snapshot.
'use strict';

var BOARD_KINDS = [
  { kind: 'note', stem: 'Note', label: 'Note', desc: 'A note for everyone around: news, a tip, lost and found.' },
  { kind: 'offer', stem: 'Offer', label: 'Offer', desc: 'Sell, swap or give something away. People can message you.' },
  { kind: 'invite', stem: 'Invite', label: 'Invite', desc: 'Gather people. They can reply Going or Maybe.' },
  { kind: 'vote', stem: 'Vote', label: 'Vote', desc: 'Ask everyone around and see the results live.' }
];
var BOARD_MAX_IMAGE = 6000;
var BOARD_SIDES = [320, 240, 180];
var BOARD_QUALITIES = [0.5, 0.38, 0.28, 0.2];
var BOARD_SHRINK_FAILED = 'That photo couldn\'t be shrunk small enough.';
var BOARD_LIFE = 6 * 3600 * 1000;

var boardImages = {};
var boardPreviewImage = null;

ui.boardOpen = null;
ui.bdraft = null;
ui.boardHide = null;

function boardKind(k) {
  for (var i = 0; i < BOARD_KINDS.length; i++) if (BOARD_KINDS[i].kind === k) return BOARD_KINDS[i];
  return BOARD_KINDS[0];
}

// ---- pure helpers ----

function fadesIn(exp, now) {
  now = now === undefined ? Date.now() : now;
  var m = Math.max(1, Math.floor((exp - now) / 60000));
  return m >= 60 ? Math.ceil(m / 60) + 'h' : m + 'm';
}

function relTime(ts, now) {
  now = now === undefined ? Date.now() : now;
  var m = Math.floor((now - ts) / 60000);
  if (m < 1) return 'now';
  if (m < 60) return m + 'm';
  if (m < 24 * 60) return Math.floor(m / 60) + 'h';
  return Math.floor(m / 1440) + 'd';
}

function imageType(b64) {
  if (b64.indexOf('/9j/') === 0) return 'image/jpeg';
  if (b64.indexOf('iVBOR') === 0) return 'image/png';
  return 'image/webp';
}

// Stored post photos come from peers: only plain base64 becomes a data URL.
function imageDataUrl(b64) {
  if (typeof b64 !== 'string' || !b64 || !/^[A-Za-z0-9+/]*={0,2}$/.test(b64)) return null;
  return 'data:' + imageType(b64) + ';base64,' + b64;
}

function base64Bytes(b64) {
  var pad = b64.endsWith('==') ? 2 : b64.endsWith('=') ? 1 : 0;
  return Math.floor(b64.length * 3 / 4) - pad;
}

function utf16Len(s) {
  return String(s || '').length;
}

function boardCounts(p) {
  var c = p.counts || {};
  var n = function (i) { return Number(c[String(i)]) || 0; };
  var total = 0;
  Object.keys(c).forEach(function (k) { total += Number(c[k]) || 0; });
  return { of: n, total: total };
}

function votesText(total) {
  return total === 1 ? '1 vote' : total + ' votes';
}

function share(count, total) {
  return total ? (Math.round(count / total * 1000) / 10) : 0;
}

function boardHint(p) {
  var c = boardCounts(p);
  switch (p.kind) {
    case 'vote': return (p.options || []).length + ' options · ' + votesText(c.total) + ' · click to vote';
    case 'invite': return c.of(0) + ' going · ' + c.of(1) + ' maybe · click to reply';
    case 'offer': return 'Click for details';
    default: return utf16Len(p.text) > 90 || p.image ? 'Click to read more' : '';
  }
}

// ---- photos ----

function boardImage(p, preview) {
  if (preview) return boardPreviewImage;
  if (!p.image) return null;
  if (Object.prototype.hasOwnProperty.call(boardImages, p.id)) return boardImages[p.id];
  boardImages[p.id] = null;
  ext('boardnet', 'image', { id: p.id }).then(function (b64) {
    var url = imageDataUrl(b64);
    if (!url) return;
    boardImages[p.id] = url;
    if (ui.tab === 'here' && ui.here === 'board') render();
  }, function () { /* left without a photo for the page's life */ });
  return null;
}

// ---- drawing ----

function lifeRing(p, now) {
  var left = (p.exp - now) / Math.max(1, p.exp - p.ts);
  left = Math.max(0, Math.min(1, left));
  var len = 2 * Math.PI * 8;
  return '<svg class="life" width="20" height="20" viewBox="0 0 20 20" aria-hidden="true">' +
    '<circle class="track" cx="10" cy="10" r="8"></circle>' +
    '<circle class="arc" cx="10" cy="10" r="8" stroke-dasharray="' + (len * left).toFixed(2) + ' ' + len.toFixed(2) +
    '" transform="rotate(-90 10 10)"></circle></svg>';
}

function authorName(p) {
  if (p.mine) return 'You';
  return p.name ? p.name : 'Someone';
}

function messageLabel(p) {
  return 'Message ' + (p.name ? p.name : p.kind === 'offer' ? 'seller' : 'them');
}

function postCard(p, i, open, preview) {
  var now = Date.now();
  var k = boardKind(p.kind);
  var c = boardCounts(p);
  var dis = preview ? ' disabled' : '';
  var img = boardImage(p, preview);
  var h = '<div class="post shade' + (i % 4) + (open ? ' open' : '') + '"' +
    (preview ? '' : ' data-act="board-toggle" data-id="' + esc(p.id) + '"') + '>';
  h += '<div class="post-top"><span class="kind-pill"><img src="assets/glyph/' + k.stem + '_blue.webp" alt="">' + k.label + '</span>';
  if (p.kind === 'offer' && p.price) h += '<span class="price">' + esc(p.price) + '</span>';
  h += '<span class="grow"></span><span class="fades">' + fadesIn(p.exp, now) + '</span>' + lifeRing(p, now);
  if (!preview) h += '<button class="icon-btn more" data-act="board-more" data-id="' + esc(p.id) + '" aria-label="More">' + icon('More') + '</button>';
  h += '</div><div class="post-body"><div class="post-words">';
  if (p.title) h += '<div class="post-title">' + esc(p.title) + '</div>';
  if (p.text) h += '<div class="post-text' + (p.title ? ' grey' : '') + '">' + esc(p.text) + '</div>';
  h += '</div>';
  if (!open && img) h += '<img class="thumb" src="' + esc(img) + '" alt="">';
  h += '</div>';
  if (p.kind === 'invite' && (p.when || p.where)) {
    h += '<div class="chips">';
    if (p.when) h += '<span class="chip">' + icon('Clock') + esc(p.when) + '</span>';
    if (p.where) h += '<span class="chip">' + icon('Pin') + esc(p.where) + '</span>';
    h += '</div>';
  }
  if (open) {
    if (img) h += '<img class="post-photo" src="' + esc(img) + '" alt="">';
    if (p.kind === 'vote') {
      h += '<div class="options">';
      (p.options || []).forEach(function (o, n) {
        var mine = p.my_choice === n;
        h += '<button class="option' + (mine ? ' mine' : '') + '" data-act="board-respond" data-id="' + esc(p.id) +
          '" data-c="' + n + '"' + dis + '><span class="bar" style="width:' + share(c.of(n), c.total) + '%"></span>' +
          (mine ? icon('Check', 'tick') : '') + '<span class="opt-text">' + esc(o) + '</span><span class="opt-count">' +
          c.of(n) + '</span></button>';
      });
      h += '</div><div class="total">' + votesText(c.total) + '</div>';
    } else if (p.kind === 'invite') {
      h += '<div class="rsvp">';
      ['Going', 'Maybe'].forEach(function (label, n) {
        var mine = p.my_choice === n;
        h += '<button class="' + (mine ? 'mine' : '') + '" data-act="board-respond" data-id="' + esc(p.id) + '" data-c="' + n + '"' + dis + '>' +
          (mine ? icon('Check', 'tick') : '') + label + ' · ' + c.of(n) + '</button>';
      });
      h += '</div>';
    }
    if (!p.mine && p.kind !== 'vote') {
      h += '<button class="wide message" data-act="board-message" data-id="' + esc(p.id) + '"' + dis + '>' +
        esc(messageLabel(p)) + icon('Arrow') + '</button>';
    }
  } else {
    var hint = boardHint(p);
    if (hint) h += '<div class="hint">' + hint + '</div>';
  }
  var age = relTime(p.ts, now);
  h += '<div class="post-foot">' + avatar({ emoji: p.emoji, color: p.color }, 26) + '<span class="post-who">' + esc(authorName(p)) +
    '</span><span class="age">· ' + (age === 'now' ? 'now' : age + ' ago') + '</span></div></div>';
  return h;
}

function boardPosts() {
  return (S && S.ext && S.ext.boardnet && S.ext.boardnet.posts) || [];
}

function boardBody() {
  var list = $('.board-list');
  var top = list ? list.scrollTop : 0;
  if (top) setTimeout(function () { var l = $('.board-list'); if (l) l.scrollTop = top; }, 0);
  var posts = boardPosts();
  var h = '<div class="board-list"><div class="board-head"><img src="assets/glyph/Board.webp" width="40" height="40" alt="">' +
    '<div><b>Board</b><span>Spreads device to device · posts fade after 6 hours</span></div></div>';
  if (!posts.length) {
    h += '<div class="board-empty"><img src="assets/glyph/Board.webp" alt=""><b>The board is empty</b>' +
      '<span>Post a note, an offer, an invite or a vote for everyone around. Posts spread phone to phone and fade after 6 hours.</span></div>';
  }
  posts.forEach(function (p, i) { h += postCard(p, i, p.id === ui.boardOpen, false); });
  h += '</div><button class="board-fab" data-act="board-new"><img src="assets/glyph/Post_blue.webp" alt="">Post</button>';
  return h;
}

// ---- the editor ----

function freshDraft() {
  return { kind: 'note', title: '', text: '', price: '', when: '', where: '', options: ['', ''], image: null, error: null };
}

var TITLE_HOLDERS = { offer: 'What are you offering?', invite: 'What\'s happening?', vote: 'Your question', note: 'Title (optional)' };

function draftPreview() {
  var d = ui.bdraft;
  var me = (S && S.me) || {};
  var now = Date.now();
  var trim = function (s) { return String(s || '').trim(); };
  boardPreviewImage = d.kind !== 'vote' && d.image ? imageDataUrl(d.image) : null;
  return postCard({
    id: 'preview', author: S ? S.id : '', name: me.name || '', emoji: me.emoji, color: me.color, kind: d.kind,
    title: trim(d.title), text: trim(d.text), price: trim(d.price), when: trim(d.when), where: trim(d.where),
    options: d.options.map(trim).filter(function (o) { return o; }), image: !!boardPreviewImage,
    ts: now, exp: now + BOARD_LIFE, mine: true, counts: {}, my_choice: null
  }, 0, true, true);
}

function field(name, max, holder, value) {
  return '<input class="bd-field" data-f="' + name + '" maxlength="' + max + '" placeholder="' + esc(holder) + '" value="' + esc(value) + '">';
}

function boardEditor() {
  var d = ui.bdraft;
  var k = boardKind(d.kind);
  var h = '<div class="card sheet-card wide board-editor"><div class="bd-top">' +
    '<button class="icon-btn" data-act="close-sheet" aria-label="Close">' + icon('Close') + '</button>' +
    '<b>New post</b><button class="btn blue bd-post" data-act="board-publish"' + (d.shrinking ? ' disabled' : '') + '><img src="assets/glyph/Post_blue.webp" alt="">Post</button></div>';
  if (d.error) h += '<div class="bd-error">' + esc(d.error) + '</div>';
  h += '<div class="bd-label">What kind of post?</div><div class="bd-kinds">';
  BOARD_KINDS.forEach(function (x) {
    var on = x.kind === d.kind;
    h += '<button class="' + (on ? 'on' : '') + '" data-act="board-kind" data-k="' + x.kind + '"><img src="assets/glyph/' +
      x.stem + (on ? '_blue' : '') + '.webp" alt="">' + x.label + '</button>';
  });
  h += '</div><div class="bd-desc">' + k.desc + '</div><div class="bd-fields">';
  h += field('title', 60, TITLE_HOLDERS[d.kind] || TITLE_HOLDERS.note, d.title);
  if (d.kind === 'offer') h += field('price', 20, 'Price (optional), e.g. Free or $5', d.price);
  if (d.kind === 'invite') h += field('when', 40, 'When, e.g. Tonight 8pm', d.when) + field('where', 60, 'Where, e.g. Hall B, row 3', d.where);
  if (d.kind === 'vote') {
    d.options.forEach(function (o, n) { h += field('opt' + n, 40, 'Option ' + (n + 1), o); });
    if (d.options.length < 4) h += '<button class="link" data-act="board-opt-add">+ Add an option</button>';
  }
  h += '<textarea class="bd-field bd-text" data-f="text" maxlength="500" placeholder="' + (d.kind === 'vote' ? 'More detail (optional)' : 'Details') + '">' +
    esc(d.text) + '</textarea><div class="bd-count">' + utf16Len(d.text) + '/500</div>';
  if (d.kind !== 'vote') {
    var url = d.image ? imageDataUrl(d.image) : null;
    if (d.shrinking) {
      // A large photo takes seconds to shrink: say so in its place meanwhile.
      h += '<div class="bd-shrinking" role="status"><span class="bd-spin"></span><span><b>Shrinking the photo…</b>' +
        '<span>Large photos take a few seconds</span></span></div>';
    } else if (url) {
      h += '<div class="bd-photo"><img src="' + esc(url) + '" alt=""><button class="btn grey" data-act="board-photo-remove">Remove</button></div>';
    } else {
      h += '<button class="bd-add-photo" data-act="board-photo"><img src="assets/glyph/Photo.webp" alt=""><span><b>Add a photo</b>' +
        '<span>Shrunk to travel device to device over Bluetooth</span></span></button>';
    }
  }
  h += '</div><div class="bd-label">Preview</div><div class="bd-preview">' + draftPreview() + '</div></div>';
  return h;
}

function showEditor() {
  var sh = $('#sheet');
  sh.innerHTML = boardEditor();
  sh.hidden = false;
}

function editorShown() {
  return !!$('#sheet .board-editor');
}

document.addEventListener('input', function (ev) {
  var f = ev.target.dataset ? ev.target.dataset.f : null;
  if (!f || !ui.bdraft || !ev.target.closest('.board-editor')) return;
  if (f.indexOf('opt') === 0) ui.bdraft.options[Number(f.slice(3))] = ev.target.value;
  else ui.bdraft[f] = ev.target.value;
  if (f === 'text') $('.bd-count').textContent = utf16Len(ev.target.value) + '/500';
  $('.bd-preview').innerHTML = draftPreview();
});

// The canvas encoder, apart so that a test can stand in for it.
function boardEncode(canvas, type, quality) {
  return canvas.toDataURL(type, quality);
}

var boardWebp = null;

function encodeType(canvas) {
  if (boardWebp === null) boardWebp = boardEncode(canvas, 'image/webp', 0.5).indexOf('data:image/webp') === 0;
  return boardWebp ? 'image/webp' : 'image/jpeg';
}

async function shrinkForBoard(file) {
  var bmp;
  try {
    bmp = await createImageBitmap(file);
  } catch (e) {
    return null;
  }
  var canvas = document.createElement('canvas');
  for (var s = 0; s < BOARD_SIDES.length; s++) {
    var scale = Math.min(1, BOARD_SIDES[s] / Math.max(bmp.width, bmp.height));
    canvas.width = Math.max(1, Math.round(bmp.width * scale));
    canvas.height = Math.max(1, Math.round(bmp.height * scale));
    canvas.getContext('2d').drawImage(bmp, 0, 0, canvas.width, canvas.height);
    var type = encodeType(canvas);
    for (var q = 0; q < BOARD_QUALITIES.length; q++) {
      var url = boardEncode(canvas, type, BOARD_QUALITIES[q]);
      var b64 = url.slice(url.indexOf(',') + 1);
      if (base64Bytes(b64) <= BOARD_MAX_IMAGE) return b64;
    }
  }
  return null;
}

function pickPhoto() {
  var input = document.createElement('input');
  input.type = 'file';
  input.accept = 'image/*';
  input.addEventListener('change', async function () {
    var file = input.files && input.files[0];
    if (!file || !ui.bdraft) return;
    var draft = ui.bdraft;
    draft.shrinking = true;
    if (editorShown()) showEditor();
    // The encoder holds the page while it works: the note is painted first.
    await new Promise(function (r) { requestAnimationFrame(function () { setTimeout(r, 0); }); });
    var b64;
    try {
      b64 = await shrinkForBoard(file);
    } finally {
      draft.shrinking = false;
    }
    if (ui.bdraft !== draft) return;
    ui.bdraft.image = b64;
    ui.bdraft.error = b64 ? null : BOARD_SHRINK_FAILED;
    if (editorShown()) showEditor();
  });
  input.click();
}

async function publishDraft() {
  var d = ui.bdraft;
  if (!d) return;
  try {
    await ext('boardnet', 'publish', {
      kind: d.kind, title: d.title, text: d.text, price: d.price, when: d.when, where: d.where,
      options: d.options.slice(), image: d.kind === 'vote' ? null : d.image
    });
  } catch (e) {
    d.error = String(e);
    if (editorShown()) showEditor();
    return;
  }
  ui.bdraft = null;
  closeSheet();
  ui.tab = 'here';
  ui.here = 'board';
  render();
  toast('Posted to the board');
}

function findPost(id) {
  var posts = boardPosts();
  for (var i = 0; i < posts.length; i++) if (posts[i].id === id) return posts[i];
  return null;
}

EXT_ACTIONS['board-toggle'] = function (el, ev) {
  var btn = ev && ev.target.closest ? ev.target.closest('button') : null;
  if (btn && el.contains(btn)) return;
  ui.boardOpen = ui.boardOpen === el.dataset.id ? null : el.dataset.id;
  render();
};
EXT_ACTIONS['board-new'] = function () { ui.bdraft = freshDraft(); showEditor(); };
EXT_ACTIONS['board-kind'] = function (el) { ui.bdraft.kind = el.dataset.k; ui.bdraft.error = null; showEditor(); };
EXT_ACTIONS['board-opt-add'] = function () {
  if (ui.bdraft.options.length >= 4) return;
  ui.bdraft.options.push('');
  showEditor();
  var f = $('.board-editor [data-f="opt' + (ui.bdraft.options.length - 1) + '"]');
  if (f) f.focus();
};
EXT_ACTIONS['board-photo'] = function () { pickPhoto(); };
EXT_ACTIONS['board-photo-remove'] = function () { ui.bdraft.image = null; showEditor(); };
EXT_ACTIONS['board-publish'] = function () { return publishDraft(); };
EXT_ACTIONS['board-more'] = function (el) {
  var p = findPost(el.dataset.id);
  if (!p) return;
  popMenu(el, [p.mine
    ? { label: 'Delete for everyone', act: 'board-delete', data: { id: p.id }, danger: true }
    : { label: 'Hide', act: 'board-hide', data: { id: p.id } }]);
};
EXT_ACTIONS['board-delete'] = async function (el) {
  try {
    await ext('boardnet', 'delete', { id: el.dataset.id });
  } catch (e) {
    toast(e);
    return;
  }
  toast('Deleted for everyone');
};
EXT_ACTIONS['board-hide'] = function (el) {
  var p = findPost(el.dataset.id);
  ui.boardHide = el.dataset.id;
  confirmSheet('Hide this post?', 'It disappears from your board. Block ' + esc(p && p.name ? p.name : 'them') +
    ' from their profile to hide everything they post.', 'board-hide-now', 'Hide');
};
EXT_ACTIONS['board-hide-now'] = async function () {
  closeSheet();
  var id = ui.boardHide;
  ui.boardHide = null;
  if (!id) return;
  try {
    await ext('boardnet', 'delete', { id: id });
  } catch (e) {
    toast(e);
  }
};
EXT_ACTIONS['board-respond'] = async function (el) {
  try {
    await ext('boardnet', 'respond', { id: el.dataset.id, choice: Number(el.dataset.c) });
  } catch (e) {
    toast(e);
  }
};
EXT_ACTIONS['board-message'] = async function (el) {
  var peer;
  try {
    peer = await ext('boardnet', 'message', { id: el.dataset.id });
  } catch (e) {
    toast(e);
    return;
  }
  if (peer) await openChat(peer);
};

window.boardBody = boardBody;
