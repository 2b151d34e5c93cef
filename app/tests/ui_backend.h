#pragma once
// The program's own back end for the front end's test host and the window
// suite: the real set-up, commands' state, notifier (DesktopUi) and
// background tasks on a throw-away data folder with a fixed identity, the
// radio stand-in as its air, and the host's clock. A seed (ui_host_seed.h)
// fills a new installation and puts its people on the air as stations of
// their own, so cards, reachable lists and messages reach the back end the
// way the link layer hands them over.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sorvane/app/messenger/messenger.h"
#include "sorvane/app/tasks/background.h"
#include "sorvane/platform/shell.h"
#include "sorvane/testing/identities.h"
#include "sorvane/testing/radio_stand_in.h"
#include "sorvane/testing/temp_dir.h"
#include "ui_host_features.h"
#include "ui_host_seed.h"

namespace sorvane {

// A seeded person's chess games (ui_backend.cpp).
struct PersonChess;

class TestBackEnd {
 public:
  // `restart` is what an erase calls (the program would end and start again).
  TestBackEnd(AppHandle app, std::function<void()> restart);
  ~TestBackEnd();
  TestBackEnd(const TestBackEnd&) = delete;
  TestBackEnd& operator=(const TestBackEnd&) = delete;

  // Sets up on a new folder and hands the state to the shell; with a seed,
  // fills it first and returns once its people in reach (and not blocked)
  // are in the live state. The error text when any of it fails.
  std::optional<std::string> start(const std::optional<nlohmann::json>& seed = std::nullopt);
  // Stops the tasks, saves, lets the state and the folder go. Idempotent.
  void stop();

  std::shared_ptr<Messenger> messenger() const;
  HostTimebase& clock() { return *clock_; }
  // The installation's own peer id.
  std::uint64_t own_id() const { return me_.id; }

  // A seeded person (by seed key or peer id) comes into reach with these
  // hops (and signal at one hop), or goes out of it with hops 0. The error
  // text when there is no such person.
  std::optional<std::string> reach(const std::string& who, int hops, std::optional<std::int32_t> rssi);
  // The person sends a text over the air, as their installation would;
  // carried only while they are in reach (a failure is reported on stderr).
  std::optional<std::string> deliver(const std::string& who, const std::string& text);
  // The person plays chess as their installation would (their card carries
  // the game tags: the seed's "players"): first takes in every chess message
  // this installation has sent them so far and answers it, then, unless the
  // action is "read", invites this installation ("invite": they play White)
  // or takes the action ("accept", "decline", "move" with its UCI text, ...)
  // in their newest game.
  std::optional<std::string> chess_as(const std::string& who, const std::string& action, const std::string& move);
  // The person sends a message of this kind (find, findok, findno...) with
  // this body over the air, as their installation would.
  // A credential for this installation from the host's issuer, current now,
  // as a person would be sent one to paste.
  std::string own_credential(const std::string& name, const std::string& role, const std::string& serial);
  // The host issuer's revocation list (see HostIssuer::revocation).
  std::string revocation(const std::string& ver, const std::string& revoked) const;
  std::optional<std::string> send_as(const std::string& who, const std::string& kind, const std::string& body);
  // The messages this installation handed the radio for the person, opened
  // with the person's keys, in order (only those of `kind` when it is not
  // empty); nullopt when there is no such person.
  std::optional<std::vector<OrderedJson>> sent_to(const std::string& who, const std::string& kind);

 private:
  struct Person {
    SeededPeer seeded;
    std::optional<BleHandle> radio;
  };
  Person* find(const std::string& who);
  void put_in_reach(Person& person, const StandInLink& link);
  bool wait_for_reach();

  AppHandle app_;
  std::function<void()> restart_;
  const TestIdentity me_;
  std::shared_ptr<HostTimebase> clock_ = std::make_shared<HostTimebase>();
  RadioStandIn radio_;
  const HostIssuer issuer_;

  mutable std::mutex mu_;  // everything below
  std::unique_ptr<TempDir> folder_;
  std::shared_ptr<Messenger> messenger_;
  std::unique_ptr<BackgroundTasks> tasks_;
  std::vector<Person> people_;
  // The chess games of the people who have played (chess_as), by seed key.
  std::map<std::string, std::shared_ptr<PersonChess>> chess_;
};

}  // namespace sorvane
