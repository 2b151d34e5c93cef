/*
 * Runs the badge side of a Messenger: it loads saved badge state at start, answers the peer
 * messages prove, proof, grant and crl, installs credentials and revocation lists, and serves the
 * window's actions. In-memory state sits behind badges_state(m), and the lasting copies sit in
 * preferences and the officials table behind db_lock(m). Revocation lists come first everywhere.
 * load builds the revoked set before checking any badge. Adopting a newer list drops every badge
 * it revokes, stores the lists, then forwards travelling lists to directly linked peers. A sender
 * that offered an older list is sent the newer one instead.
 */
#include "sorvane/app/badges/badges.h"

#include <utility>
#include <vector>

#include "sorvane/app/badges/badge_rules.h"
#include "sorvane/app/messenger/intake.h"
#include "sorvane/app/messenger/messenger.h"
#include "sorvane/app/messenger/own_card.h"
#include "sorvane/app/messenger/sending.h"
#include "sorvane/app/messenger/wire_message.h"
#include "sorvane/app/store/store_badges.h"
#include "sorvane/core/log.h"

namespace sorvane {

namespace {

// Truncates milliseconds to whole seconds, which credential and list checks take: 12,999 ms gives
// 12.
std::int64_t now_seconds(const Messenger& m) { return now_ms(m) / 1000; }

// A view into the own identity's public key, valid while m.own_identity lives.
ByteView own_account(const Messenger& m) {
  return ByteView(m.own_identity.pub().data(), m.own_identity.pub().size());
}

// Returns "" for non-object arguments, a missing key or a non-string value.
std::string arg_text(const OrderedJson& args, const char* key) {
  if (!args.is_object()) return {};
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The ids of the directly linked peers, but `except`.
std::vector<std::string> linked_peers(Messenger& m, const std::optional<std::string>& except) {
  std::vector<std::string> out;
  auto live = live_lock(m);
  for (const auto& [id, peer] : live->reachable)
    if (peer.hops == 1 && (!except || id != *except)) out.push_back(id);
  return out;
}

}  // namespace

Badges::Badges(TrustAnchors roots) : roots_(std::move(roots)) {}

// ---- state

void Badges::load(Messenger& m, BadgeState& state) {
  // The table is created before its rows are read. The lists are loaded before the revoked set is
  // built, so badges are checked against the saved lists.
  const std::int64_t now = now_seconds(m);
  auto db = db_lock(m);
  create_officials_table(*db);
  state.crls = load_lists(read_list_texts(get_pref(*db, kPrefCrls)), now, roots_);
  const RevokedSet revoked = revoked_set(state.crls);
  if (auto official = get_pref(*db, kPrefOfficial)) {
    CredentialCheck own = sorvane::verify_credential(*official, own_account(m), revoked, now, roots_);
    if (own) state.mine = std::move(own.badge);
  }
  // Officials' badges mostly come from a few issuers: each chain is checked once.
  ChainMemo chains;
  // A peer with no stored row is checked against an empty key. An official that no longer verifies
  // is deleted from the table, so it is not checked again at the next load.
  for (auto& [peer, bundle] : official_rows(*db)) {
    auto row = get_peer(*db, peer);
    const Bytes key = row ? row->pub : Bytes();
    CredentialCheck check = sorvane::verify_credential(bundle, key, revoked, now, roots_, &chains);
    if (check)
      state.officials.insert_or_assign(peer, std::move(*check.badge));
    else
      delete_official(*db, peer);
  }
}

// The state argument is unused. Verification relies only on the roots held here.
CredentialCheck Badges::verify_credential(const BadgeState&, std::string_view bundle, ByteView account,
                                          const RevokedSet& revoked, std::int64_t now) {
  return sorvane::verify_credential(bundle, account, revoked, now, roots_);
}

// "lists" is the number of installed lists, not their content.
OrderedJson Badges::snapshot(Messenger& m) {
  auto badges = badges_state(m);
  OrderedJson officials = OrderedJson::object();
  for (const auto& [peer, badge] : badges->officials) officials[peer] = badge_json(badge);
  OrderedJson out = OrderedJson::object();
  out["mine"] = badges->mine ? badge_json(*badges->mine) : OrderedJson(nullptr);
  out["officials"] = std::move(officials);
  out["lists"] = badges->crls.size();
  return out;
}

// ---- messages between peers

Task<void> Badges::receive(Messenger& m, Peer sender, OrderedJson message) {
  // Kinds other than these four are ignored. The outcome of a crl install is dropped.
  const std::string kind = json_str_or_empty(message, "k");
  if (kind == "prove") {
    co_await on_prove(m, sender, message);
  } else if (kind == "proof") {
    on_proof(m, sender, message);
  } else if (kind == "grant") {
    co_await on_grant(m, sender, message);
  } else if (kind == "crl") {
    (void)co_await install_crl(m, json_str_or_empty(message, "b"), sender.id);
  }
}

Task<void> Badges::on_prove(Messenger& m, const Peer& sender, const OrderedJson& message) {
  // Only a device holding its own badge answers. The incoming "b" text, clipped to kProofChars
  // characters, goes back to the sender as a "proof" message.
  if (!badges_state(m)->mine) co_return;
  WireMessage proof = new_message(m, "proof", clip_chars(json_str_or_empty(message, "b"), kProofChars), "");
  co_await send_json(m, sender.id, std::move(proof));
}

void Badges::on_proof(Messenger& m, const Peer& sender, const OrderedJson& message) {
  std::string bundle;
  {
    auto badges = badges_state(m);
    auto pending = badges->pending.find(sender.id);
    // A proof counts only from a peer with a pending check.
    if (pending == badges->pending.end()) return;
    // A failed proof leaves the pending entry in place.
    if (!verify_proof(pending->second, json_str_or_empty(message, "b"), sender.pub, revoked_set(badges->crls),
                      m.time->now(), now_seconds(m), roots_))
      return;  // a right answer may still come within the window
    logger(kBadgesLog)->info("official proof from {} accepted", sender.id);
    // The bundle is copied before the badge is moved out of the pending entry. It is stored after
    // the badges lock is released.
    bundle = pending->second.badge.bundle;
    badges->officials.insert_or_assign(sender.id, std::move(pending->second.badge));
    badges->pending.erase(pending);
  }
  store_official(m, sender.id, std::move(bundle));
}

Task<void> Badges::on_grant(Messenger& m, const Peer& sender, const OrderedJson& message) {
  // Origin::Grant makes a serial the user removed refusable. A notification goes out only on
  // success and when notifications are on.
  const BadgeImportResult result =
      co_await import_credential(m, clip_chars(json_str_or_empty(message, "b"), kGrantChars), Origin::Grant);
  logger(kBadgesLog)->info("grant from {}: {}", sender.id, result.msg);
  if (result.ok && pref_on(m, kPrefNotifications)) m.ui->notify("Sorvane", result.msg);
}

// ---- installing

Task<BadgeImportResult> Badges::import_credential(Messenger& m, std::string text, Origin origin) {
  // The revoked set is copied so the badges lock is not held while deciding.
  RevokedSet revoked = revoked_set(badges_state(m)->crls);
  ImportDecision decision = decide_import(text, own_account(m), revoked, now_seconds(m), roots_);
  switch (decision.kind) {
    case ImportDecision::Kind::Refused:
      co_return BadgeImportResult{false, std::move(decision.msg)};
    case ImportDecision::Kind::List: {
      // No sender is given, so nothing is sent back. "Not newer" also covers a list that did not
      // install for any other reason.
      const Installed list = co_await install_list(m, std::move(decision.text), std::nullopt);
      if (!list.installed) co_return BadgeImportResult{false, kListNotNewer};
      co_return BadgeImportResult{true, list.travels ? kListInstalled : kListInstalledHere};
    }
    case ImportDecision::Kind::Badge:
      break;
  }
  Badge badge = std::move(*decision.badge);
  {
    auto db = db_lock(m);
    // A grant of a removed badge is refused. A paste of the same badge takes its serial off the
    // removed set and installs it.
    std::set<std::string> removed = read_removed_serials(get_pref(*db, kPrefOfficialRemoved));
    if (removed.contains(badge.serial)) {
      if (origin == Origin::Grant) co_return BadgeImportResult{false, kGrantOfRemoved};
      removed.erase(badge.serial);
      (void)put_pref(*db, kPrefOfficialRemoved, write_removed_serials(removed));
    }
    (void)put_pref(*db, kPrefOfficial, badge.bundle);
  }
  // The profile copy takes the badge name, clipped to kCardBadgeNameChars scalars. Its gender is
  // overridden only when the badge has one.
  CardFields profile = live_lock(m)->me;
  profile.name = std::string(first_scalars(badge.name, kCardBadgeNameChars));
  if (badge.gender) profile.gender = *badge.gender;
  badges_state(m)->mine = std::move(badge);
  save_profile(m, std::move(profile));
  co_return BadgeImportResult{true, std::move(decision.msg)};
}

Task<bool> Badges::install_crl(Messenger& m, std::string text, std::optional<std::string> sender) {
  co_return (co_await install_list(m, std::move(text), std::move(sender))).installed;
}

Task<Badges::Installed> Badges::install_list(Messenger& m, std::string text, std::optional<std::string> sender) {
  // Milliseconds are kept for list_travels, while verification takes seconds.
  const std::int64_t now = now_ms(m);
  std::optional<RevocationList> list = verify_crl(text, now / 1000, roots_);
  if (!list) co_return Installed{};
  std::optional<std::string> newer;
  std::vector<std::string> texts;
  std::vector<std::string> dropped;
  bool mine_cleared = false;
  {
    auto badges = badges_state(m);
    auto held = badges->crls.find(list->label);
    // An equal or older list is not adopted. Only a strictly newer held list is remembered, to
    // send back, so an equal version sends nothing.
    if (held != badges->crls.end() && held->second.ver >= list->ver) {
      if (held->second.ver > list->ver) newer = held->second.text;
    } else {
      // Every official whose ids meet the revoked serials is dropped. Their peer ids are kept so
      // their rows are cleared after the lock is released.
      std::erase_if(badges->officials, [&](const auto& e) {
        if (!contains_text(e.second.ids(), list->revoked)) return false;
        dropped.push_back(e.first);
        return true;
      });
      if (badges->mine && contains_text(badges->mine->ids(), list->revoked)) {
        badges->mine.reset();
        mine_cleared = true;
      }
      // texts is filled only on adoption, and the check after this block tests exactly that.
      badges->crls.insert_or_assign(list->label, *list);
      texts = crl_texts(badges->crls);
      // Stored under the badges lock: two lists adopted at once would otherwise
      // be free to write in either order, and the older set could win on disk.
      auto db = db_lock(m);
      (void)put_pref(*db, kPrefCrls, write_list_texts(texts));
      if (mine_cleared) (void)put_pref(*db, kPrefOfficial, "");
    }
  }
  if (texts.empty()) {
    // Not installed: a sender holding an older list gets the newer one.
    if (sender && newer && list_travels(*newer, now)) {
      WireMessage back = new_message(m, "crl", *newer, "");
      co_await send_json(m, *sender, std::move(back));
    }
    co_return Installed{};
  }
  // Clearing each dropped official's stored row happens outside the badges lock.
  for (const std::string& peer : dropped) store_official(m, peer, std::nullopt);
  refresh_own_card(m);
  logger(kBadgesLog)->info("revocation list {} v{} adopted ({} serials)", list->label, list->ver,
                           list->revoked.size());
  // Only a travelling list is forwarded, to every direct peer except the one it came from.
  const bool travels = list_travels(list->text, now);
  if (travels) {
    for (const std::string& peer : linked_peers(m, sender)) {
      WireMessage onward = new_message(m, "crl", list->text, "");
      co_await send_json(m, peer, std::move(onward));
    }
  }
  co_return Installed{true, travels};
}

// ---- the window's actions

Task<ExtAnswer> Badges::action(Messenger& m, std::string name, OrderedJson args) {
  // Only "code", "import" and "remove" are known. Any other name answers with an error.
  if (name == "code") co_return code(m);
  if (name == "import") {
    const BadgeImportResult result = co_await import_credential(m, arg_text(args, "text"), Origin::Paste);
    OrderedJson out = OrderedJson::object();
    out["ok"] = result.ok;
    out["msg"] = result.msg;
    co_return out;
  }
  if (name == "remove") {
    remove(m);
    co_return OrderedJson(nullptr);
  }
  co_return Error{"unknown action " + name};
}

OrderedJson Badges::code(Messenger& m) {
  const CardFields profile = live_lock(m)->me;
  OrderedJson out = OrderedJson::object();
  out["code"] = identity_code(m.own_identity.pub(), m.own_identity.spki(), profile);
  out["key"] = key_code(m.own_identity.pub());
  return out;
}

// The serial is kept before the badge is reset so a later grant of the same badge is refused. The
// preference is cleared even when no badge was held.
void Badges::remove(Messenger& m) {
  std::optional<std::string> serial;
  {
    auto badges = badges_state(m);
    if (badges->mine) serial = badges->mine->serial;
    badges->mine.reset();
  }
  {
    auto db = db_lock(m);
    (void)put_pref(*db, kPrefOfficial, "");
    if (serial) {
      std::set<std::string> removed = read_removed_serials(get_pref(*db, kPrefOfficialRemoved));
      removed.insert(*serial);
      (void)put_pref(*db, kPrefOfficialRemoved, write_removed_serials(removed));
    }
  }
  refresh_own_card(m);
}

}  // namespace sorvane
