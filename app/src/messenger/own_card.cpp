/*
 * Builds and publishes the user's own signed card. save_profile normalises the profile, stores it
 * and puts it in the live state, then calls own_card. own_card copies the live profile and
 * version, picks a card version by comparing fresh change text with the stored text, and hands the
 * signed body to the radio. Game tags and badge fields are gathered anew for each call, so they
 * count towards both the change text and the body.
 */
#include "sorvane/app/messenger/own_card.h"

#include <string>

#include "sorvane/app/store/store.h"

namespace sorvane {

OrderedJson feature_card_fields(Messenger& m) {
  OrderedJson fields = OrderedJson::object();
  m.features.games->card_tags(fields);
  card_badge_fields(m, fields);
  return fields;
}

void card_badge_fields(Messenger& m, OrderedJson& fields) {
  auto badges = badges_state(m);
  if (badges->mine) {
    fields["cr"] = badges->mine->bundle;
    fields["n"] = std::string(first_scalars(badges->mine->name, 32));
    if (badges->mine->gender) fields["g"] = *badges->mine->gender;
  }
  // "rh" appears only when there is at least one revocation list.
  if (!badges->crls.empty()) fields["rh"] = crl_digest(badges->crls);
}

void save_profile(Messenger& m, CardFields profile) {
  profile = normalise_profile(std::move(profile));
  // A name that is empty after trimming stores nothing and publishes nothing.
  if (profile.name.empty()) return;
  {
    auto db = db_lock(m);
    (void)put_pref(*db, kPrefMe, card_fields_json(profile));
  }
  live_lock(m)->me = profile;
  own_card(m);
  m.ui->changed();
}

void own_card(Messenger& m) {
  CardFields me;
  std::optional<std::uint16_t> built;
  {
    auto live = live_lock(m);
    me = live->me;
    built = live->card_version;
  }
  if (is_all_white_space(me.name)) return;

  const std::string change = card_change_text(me, feature_card_fields(m));
  CardVersion v;
  {
    auto db = db_lock(m);
    // Unchanged text keeps the version and writes nothing; changed text takes the next version and
    // stores both prefs.
    v = choose_card_version(get_pref(*db, kPrefCardVer), built, get_pref(*db, kPrefCardBody), change);
    if (v.store) {
      (void)put_pref(*db, kPrefCardVer, std::to_string(v.version));
      (void)put_pref(*db, kPrefCardBody, change);
    }
  }
  live_lock(m)->card_version = v.version;

  const OwnKeys& keys = m.own_identity;
  std::string body = card_body(keys.pub(), keys.spki(), me, feature_card_fields(m), v.version);
  // A hidden profile is still signed and sent, with the last argument set.
  set_card_command(m.ble, sign_card(keys, body), v.version, !me.visible);
}

void refresh_own_card(Messenger& m) {
  CardFields me = live_lock(m)->me;
  save_profile(m, std::move(me));
}

}  // namespace sorvane
