#pragma once
// The badge module: the own official badge, the peers that proved theirs
// (the officials), the installed revocation lists, the badge messages between
// peers ("prove", "proof", "grant", "crl") and the window's actions ("ext"
// module "badges": code, import, remove). Every decision about a credential
// or a list is the core's (official.h), made against the issuer roots the
// module was built with; nothing at run time changes them.
//
// The state is loaded on first use (badges_state). Every operation runs on
// the runtime and takes the badges lock for short steps only: it is let go
// before any store write, profile change or send. The card checks of a
// peer's card are the intake's (badge_exchange, intake.h), which asks this
// module's verify_credential.
#include <cstdint>
#include <optional>
#include <string>

#include "sorvane/app/messenger/feature_badges.h"
#include "sorvane/core/task.h"

namespace sorvane {

// The serials of badges the user removed: a "grant" never installs one of
// them again (a peer that saw the card can send the badge back); pasting it
// does, and clears its mark. A JSON array of texts.
inline constexpr const char* kPrefOfficialRemoved = "officialRemoved";

// A "proof" echoes at most this many characters of the challenge; a "grant"
// is examined up to this many.
inline constexpr std::size_t kProofChars = 64;
inline constexpr std::size_t kGrantChars = 4'096;

struct BadgeImportResult {
  bool ok = false;
  std::string msg;

  bool operator==(const BadgeImportResult&) const = default;
};

class Badges : public BadgesFeature {
 public:
  // Where an imported text came from: the user's paste, or a peer's "grant".
  enum class Origin { Paste, Grant };

  explicit Badges(TrustAnchors roots);
  const TrustAnchors& roots() const { return roots_; }

  void load(Messenger& m, BadgeState& state) override;
  CredentialCheck verify_credential(const BadgeState& state, std::string_view bundle, ByteView account,
                                    const RevokedSet& revoked, std::int64_t now_seconds) override;
  Task<void> receive(Messenger& m, Peer sender, OrderedJson message) override;
  // code, import, remove.
  Task<ExtAnswer> action(Messenger& m, std::string name, OrderedJson args) override;
  // {mine, officials, lists}.
  OrderedJson snapshot(Messenger& m) override;

  // Decides what the text is and installs it when it can: the own badge
  // (stored, the profile renamed, the card rebuilt) or a revocation list.
  Task<BadgeImportResult> import_credential(Messenger& m, std::string text, Origin origin);
  // Installs the list when it is valid and newer than the held one of its
  // label; then applies it to the own badge and the officials, stores it,
  // rebuilds the own card and passes it on to every direct neighbour but
  // the sender. An older list from a sender gets the held one back.
  Task<bool> install_crl(Messenger& m, std::string text, std::optional<std::string> sender);

 private:
  struct Installed {
    bool installed = false;
    bool travels = false;
  };
  Task<Installed> install_list(Messenger& m, std::string text, std::optional<std::string> sender);
  Task<void> on_prove(Messenger& m, const Peer& sender, const OrderedJson& message);
  void on_proof(Messenger& m, const Peer& sender, const OrderedJson& message);
  Task<void> on_grant(Messenger& m, const Peer& sender, const OrderedJson& message);
  OrderedJson code(Messenger& m);
  void remove(Messenger& m);

  const TrustAnchors roots_;
};

}  // namespace sorvane
