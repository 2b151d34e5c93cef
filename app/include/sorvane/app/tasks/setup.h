#pragma once
// The set-up sequence that builds the back end in one pass, up to the shared
// application state: it makes the data folder (mode 0700), loads the
// identity, opens the database, starts the radio, builds the notifier, reads
// the own profile, tells the radio the stored peer ids, builds Messenger and
// publishes the own card. Then its caller shares the state, starts the
// background tasks (background.h) and listens to the window's focus: the
// program does so in its set-up hook (desktop/desktop.h), tests with their
// stand-ins of the platform.
//
// Runs once per start, on one thread, before anything else can reach the state.
#include <cstdint>
#include <functional>
#include <memory>

#include "sorvane/app/messenger/messenger.h"
#include "sorvane/core/result.h"

namespace sorvane {

struct RadioChannels {
  BleHandle handle;
  BleEvents events;
};

// What the set-up takes from the platform.
struct SetupParts {
  // The data folder as data_dir answered it, and the resolver itself (erasing resolves again).
  DataDir dir;
  std::function<DataDir()> data_dir;
  // Consulted for the identity only when the data folder is the default one.
  std::shared_ptr<CredentialStore> credentials;
  // Starts the radio task for this peer id. An error stops the set-up.
  std::function<Result<RadioChannels>(std::uint64_t own_id)> start_radio;
  std::function<std::unique_ptr<Ui>()> make_ui;
  std::function<void()> restart;
  // Handed to the application state as they are (MessengerPlatform).
  boost::asio::any_io_executor blocking;
  std::shared_ptr<Launcher> launcher;
  std::function<bool(PathUse, const std::string&)> page_path;
  std::shared_ptr<Timebase> time = system_timebase();
  Features features;
};

struct Assembled {
  std::shared_ptr<Messenger> messenger;
  // Events the radio has sent so far wait here for the event receiver.
  BleEvents events;
};

// Fails with the file-system error when the data folder cannot be made, with
// SQLite's error when the database cannot be opened, and with the radio's
// error when it cannot start; what was done before stays on disk.
Result<Assembled> assemble_messenger(SetupParts parts);

// Creates the data folder with any missing parents, the folder itself mode
// 0700. An existing default folder that others can reach is closed to them
// (earlier versions made it 0755); a folder the user chose is left as it is.
Result<void> make_data_folder(const DataDir& dir);

}  // namespace sorvane
