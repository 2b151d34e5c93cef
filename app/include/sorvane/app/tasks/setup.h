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
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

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
// error when it cannot start; a data folder that is read-only or on a full
// disk fails with that plain reason (plain_start_reason) before anything is
// made. A data folder or database that someone else owns or may change is
// refused first (untrusted_data). Then the folder's lock (folder_lock.h) is
// taken and held by the application state for its life; a folder whose lock
// another process holds fails with "it is already running with the data
// folder <path>" before anything there is read. A failed start removes the
// database, the key file, the lock file and the folders it made itself; what
// was there before stays as it was.
Result<Assembled> assemble_messenger(SetupParts parts);

// Why the data folder (judged where its path leads, through symbolic links)
// or a database file in it may not be used by `user`: owned by another user
// or open to others' writing (file_trust.h); none when both may be used.
std::optional<std::string> untrusted_data(const std::filesystem::path& folder, uid_t user);

// Writes and removes a probe file of a start's size in the folder: 0 when the
// folder took it, else the errno of the first failure.
int probe_data_folder(const std::filesystem::path& folder);
// The reason a user can act on for an errno met while writing into the data
// folder: "the data folder <path> is read-only" or "no space left on the disk
// of the data folder <path>"; none for other errors.
std::optional<std::string> plain_start_reason(const std::string& folder, int error_number);

// Creates the data folder with any missing parents, the folder itself mode
// 0700. An existing default folder that others can reach is closed to them
// (earlier versions made it 0755); a folder the user chose is left as it is.
// `made` gets each folder this call created, outermost first, also when it fails.
Result<void> make_data_folder(const DataDir& dir, std::vector<std::filesystem::path>* made = nullptr);

}  // namespace sorvane
