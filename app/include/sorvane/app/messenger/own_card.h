#pragma once
// Saving the own profile and publishing the own identity card. The card is
// rebuilt, signed and handed to the radio every time; its version rises only
// when the profile's JSON form or the feature fields change (profile.h).
// Any thread; locks are taken one at a time.
#include "sorvane/app/messenger/messenger.h"
#include "sorvane/app/messenger/profile.h"

namespace sorvane {

// The feature fields of the card, built afresh: the games module's
// capability tags, then the badge fields.
OrderedJson feature_card_fields(Messenger& m);

// card_badge_fields: with an own badge installed, cr (its bundle), n (its
// name, 32 characters) and g (its gender, when it has one); with at least
// one revocation list installed, rh (their digest). Takes the badges lock.
void card_badge_fields(Messenger& m, OrderedJson& fields);

// save_profile: normalises the profile; a blank name stops here (nothing
// stored, nothing sent, no change announced). Otherwise stores it as the
// preference "me", puts it into the live state, runs own_card and calls
// "changed". Store failures are ignored.
void save_profile(Messenger& m, CardFields profile);

// own_card: from the live profile (nothing when its name is blank), decides
// the version against the preferences "cardVer" and "cardBody" (storing
// both when it rose), records it in the live state, signs the card and
// hands it to the radio with the ghost flag of an invisible profile.
void own_card(Messenger& m);

// Runs save_profile with the current profile unchanged, so the card is
// rebuilt after the badge fields changed.
void refresh_own_card(Messenger& m);

}  // namespace sorvane
