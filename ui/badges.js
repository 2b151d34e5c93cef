// Official badges: proven officials appear everywhere under their verified
// name and gender with a seal, a person sheet gets the badge chip, and the
// own profile gets the card to show the own code, paste, renew or remove a
// badge. Styles live in extras.css.
'use strict';

ui.badgePaste = false;
ui.badgeCode = null;
ui.badgeNote = null;

function badgePart() {
  return (S && S.ext && S.ext.badges) || {};
}

function officialOf(id) {
  var o = badgePart().officials;
  return o && id && Object.prototype.hasOwnProperty.call(o, id) ? o[id] : null;
}

function seal(size) {
  return '<img class="i ' + esc(size || 'sm') + ' seal" src="assets/seal.svg" alt="Official" title="Official">';
}

function fmtDate(secs) {
  return new Date(secs * 1000).toLocaleDateString(undefined, { day: 'numeric', month: 'short', year: 'numeric' });
}

function officialPerson(p) {
  var b = p ? officialOf(p.id) : null;
  if (!b) return;
  p.name = b.name;
  if (b.gender) p.gender = b.gender;
}

function applyOfficialNames() {
  if (!S) return;
  (S.nearby || []).forEach(officialPerson);
  (S.chats || []).forEach(officialPerson);
  if (chatView && chatView.peer) officialPerson(chatView.peer);
  if (chatView && chatView.names) {
    Object.keys(chatView.names).forEach(function (id) {
      var b = officialOf(id);
      if (b) chatView.names[id] = b.name;
    });
  }
}

function decorateOfficials() {
  var o = badgePart().officials || {};
  Object.keys(o).forEach(function (id) {
    var q = '[data-id="' + CSS.escape(id) + '"]';
    var sel = ['.blip' + q + ' .tag', '.person .who' + q + ' b', '.row' + q + ' .top b', '.convo-head .who' + q].join(', ');
    document.querySelectorAll(sel).forEach(function (el) {
      // The conversation header writes its name straight into the button.
      if (el.matches('.convo-head .who') && el.querySelector('b')) el = el.querySelector('b');
      if (!el.querySelector('.seal')) el.insertAdjacentHTML('beforeend', seal());
    });
  });
}

var badgesShellRender = render;
render = function () {
  applyOfficialNames();
  badgesShellRender();
  if (S && S.onboarded) decorateOfficials();
};
// The first refresh may have drawn the page before this script was loaded:
// draw it again with this part.
if (S) render();

function badgeExtras(p) {
  var b = p ? officialOf(p.id) : null;
  if (!b) return '';
  Promise.resolve().then(function () {
    var h = $('#sheet .profile-top h3');
    if (!h) return;
    h.textContent = b.name;
    h.insertAdjacentHTML('beforeend', seal('seal-lg'));
  });
  return '<div class="badge-chip">' + seal() + esc(b.role) + ' · verified by ' + esc(b.issuer) + '</div>';
}

function badgesProfileCard() {
  var box = $('#badge-paste');
  var pasted = box ? box.value : null;
  var focused = !!box && document.activeElement === box;
  var sel = focused ? [box.selectionStart, box.selectionEnd] : null;
  if (pasted !== null || focused) {
    Promise.resolve().then(function () {
      var b = $('#badge-paste');
      if (!b) return;
      if (pasted !== null) b.value = pasted;
      if (focused) {
        b.focus();
        b.setSelectionRange(sel[0], sel[1]);
      }
    });
  }
  var mine = badgePart().mine;
  var h = '<div class="card official-card">';
  if (mine) {
    h += '<div class="oc-top">' + seal('seal-xl') + '<h2 class="two-tone">' + esc(mine.role) + '<span>Verified by ' + esc(mine.issuer) +
      '</span></h2></div><div class="oc-tiles"><div><span>Shown as</span><b>' + esc(mine.name) + '</b></div>' +
      '<div><span>Valid until</span><b>' + esc(fmtDate(mine.expires)) + '</b></div></div>' +
      '<p class="sub">Every device checks this badge itself against Sorvane\'s signing key, so it can\'t be faked, copied to another device or kept after revocation.</p>' +
      '<div class="oc-buttons"><button class="btn grey" data-act="badge-paste" data-v="1">Renew</button>' +
      '<button class="btn grey" data-act="badge-remove">Remove</button>' +
      '<button class="btn grey" data-act="badge-code">' + icon('Qr') + 'Show my code</button></div>';
  } else {
    h += '<div class="oc-top"><span class="seal-wrap">' + seal('seal-lg') + '</span><h2 class="two-tone">Get verified' +
      '<span>For public figures, brands and venues</span></h2></div>' +
      '<p class="sub">Show your code to an official issuer. They sign your badge on their phone and send it over Bluetooth, or send it to you to paste here. No server involved.</p>' +
      '<div class="oc-buttons"><button class="btn" data-act="badge-code">' + icon('Qr') + 'Show my code</button>' +
      '<button class="btn grey" data-act="badge-paste" data-v="1">Paste</button></div>';
  }
  if (ui.badgePaste) {
    h += '<textarea id="badge-paste" class="badge-paste" rows="3" placeholder="Paste the credential your issuer sent"></textarea>' +
      '<div class="oc-buttons"><button class="btn" data-act="badge-import">Install</button>' +
      '<button class="btn grey" data-act="badge-paste" data-v="0">Cancel</button></div>';
  }
  if (ui.badgeCode) {
    h += '<div class="badge-code"><span>Your Sorvane code</span><code>' + esc(ui.badgeCode) + '</code>' +
      '<p class="sub">It holds only your public key and profile. Laptops can\'t show it as a QR code yet: send it as text, or let the issuer scan your phone.</p>' +
      '<div class="oc-buttons"><button class="btn" data-act="badge-copy">Copy</button>' +
      '<button class="btn grey" data-act="badge-code">Hide</button></div></div>';
  }
  if (ui.badgeNote) {
    h += '<p class="badge-note ' + (ui.badgeNote.ok ? 'ok' : 'bad') + '" role="status">' + esc(ui.badgeNote.msg) + '</p>';
  }
  return h + '</div>';
}

function redrawProfile() {
  if (ui.tab === 'profile') renderProfile();
}

// A result shows where the person is looking: the card sits low on the
// profile page, so the note (or the code) is brought into view.
function showBadgeNews() {
  var el = $('.badge-note') || $('.badge-code');
  if (el) el.scrollIntoView({ block: 'nearest' });
}

EXT_ACTIONS['badge-paste'] = function (el) {
  ui.badgePaste = el.dataset.v === '1';
  ui.badgeNote = null;
  redrawProfile();
  if (ui.badgePaste) {
    var b = $('#badge-paste');
    if (b) b.focus();
  }
};
EXT_ACTIONS['badge-import'] = async function () {
  var box = $('#badge-paste');
  var text = box ? box.value : '';
  if (!text.trim()) {
    ui.badgeNote = { ok: false, msg: 'Paste the credential you were sent first.' };
    redrawProfile();
    showBadgeNews();
    return;
  }
  var answer;
  try {
    answer = await ext('badges', 'import', { text: text });
  } catch (e) {
    answer = { ok: false, msg: String(e) };
  }
  if (!answer || typeof answer.ok !== 'boolean') answer = { ok: false, msg: String(answer && answer.msg ? answer.msg : answer) };
  ui.badgeNote = { ok: answer.ok, msg: answer.msg };
  if (answer.ok) {
    ui.badgePaste = false;
    ui.form = null;
  }
  redrawProfile();
  showBadgeNews();
  await refresh();
  showBadgeNews();
};
EXT_ACTIONS['badge-remove'] = function () {
  confirmSheet('Remove official badge?', 'People nearby will see you as a regular account. You can paste the credential again later.',
    'badge-remove-now', 'Remove');
};
EXT_ACTIONS['badge-remove-now'] = async function () {
  closeSheet();
  ui.badgeNote = null;
  await ext('badges', 'remove');
};
EXT_ACTIONS['badge-code'] = async function () {
  if (ui.badgeCode) {
    ui.badgeCode = null;
  } else {
    var answer = await ext('badges', 'code');
    ui.badgeCode = answer && answer.code ? answer.code : null;
  }
  redrawProfile();
  showBadgeNews();
};
EXT_ACTIONS['badge-copy'] = async function () {
  try {
    await navigator.clipboard.writeText(ui.badgeCode || '');
    toast('Copied');
  } catch (e) {
    toast('Couldn\'t copy: select the text instead');
  }
};

window.officialOf = officialOf;
window.badgeExtras = badgeExtras;
window.badgesProfileCard = badgesProfileCard;
