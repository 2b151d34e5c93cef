#pragma once
// One complete application whose radio is the real radio task, with a
// central of the given name on a simulated air, for end-to-end suites: the
// real set-up on a temporary data folder (identity in a key file), an
// in-memory credential store, a RecordingUi and the real background tasks on
// the caller's pool, in real time. It presents a card under its name.
//
//   SimTempAir tmp;  ChildProcess phone(...);   // desktops meet through a phone
//   AirApp ann(pool, tmp, "ann"), ben(pool, tmp, "ben");
#include <memory>
#include <string>

#include <boost/asio/thread_pool.hpp>

#include "sorvane/app/messenger/messenger.h"
#include "sorvane/app/tasks/background.h"
#include "sorvane/sim/sim_air.h"
#include "sorvane/testing/recording_ui.h"
#include "sorvane/testing/temp_dir.h"

namespace sorvane {

class AirApp {
 public:
  // Throws with the set-up's error when it fails. `features`: the messaging
  // and feature implementations (the set-up's defaults where left empty).
  AirApp(boost::asio::thread_pool& pool, const SimAir& air, const std::string& name, Features features = {});
  ~AirApp();
  AirApp(const AirApp&) = delete;
  AirApp& operator=(const AirApp&) = delete;

  Messenger& operator*() const { return *m_; }
  Messenger* operator->() const { return m_.get(); }
  RecordingUi& ui() const { return *ui_; }
  std::string id() const { return own_id_text(*m_); }
  // Whether this application has the peer in its reachable map and a stored row of it.
  bool knows(const std::string& peer) const;

 private:
  TempDir folder_{"sorvane-air-app"};
  std::shared_ptr<Messenger> m_;
  std::unique_ptr<BackgroundTasks> tasks_;
  RecordingUi* ui_ = nullptr;  // owned by the messenger
};

}  // namespace sorvane
