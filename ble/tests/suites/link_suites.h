#pragma once
// The link layer's suites over a back end: connection tasks and whole
// radio-task runs, written once against the air of sorvane/testing/link_air.h.
// A back end runs them over its airs with
//   INSTANTIATE_TEST_SUITE_P(<Name>, ConnectionSuite, ::testing::Values(<AirKind>...), air_name);
// (and the same for RadioRunSuite) in one of its own tests, and
// ConnectionFaultSuite too over the airs that play its faults (counted in
// later discoveries; a notification stream that cannot be opened).
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "sorvane/ble/connection.h"
#include "sorvane/ble/radio.h"
#include "sorvane/core/timebase.h"
#include "sorvane/testing/link_air.h"

namespace sorvane {

// Names the instances after their air.
inline std::string air_name(const ::testing::TestParamInfo<AirKind>& info) { return info.param.name; }

class ConnectionSuite : public ::testing::TestWithParam<AirKind> {
 public:
  ConnectionSuite();
  ~ConnectionSuite() override;

  std::shared_ptr<BlePeripheral> find_phone();
  void start(AirFaults faults = {});
  std::optional<LinkEvent> next_event(Millis step = Millis(0), int rounds = 100, Millis window = Millis(30));
  const char* closed_reason(Millis step = Millis(0));
  const char* next_closed_reason();
  LinkEvent::Up expect_up(Millis step = Millis(0), Millis window = Millis(30));
  void expect_silence();

  std::unique_ptr<LinkAir> air;
  boost::asio::thread_pool& pool;
  std::shared_ptr<ManualTimebase> timebase = std::make_shared<ManualTimebase>();
  ManualTimebase& tb = *timebase;
  std::shared_ptr<BleAdapter> adapter;
  std::shared_ptr<AirPeripheral> phone;
  Sender<LinkEvent> events_tx;
  Receiver<LinkEvent> events;
  Sender<Unit> stop_tx;
};

// Connection tasks under faults that not every air can play.
class ConnectionFaultSuite : public ConnectionSuite {};

class RadioRunSuite : public ::testing::TestWithParam<AirKind> {
 public:
  RadioRunSuite();
  ~RadioRunSuite() override;

  void start();
  // The next status text, moving manual time on by `step` while none comes.
  std::string next_status(Millis step = Millis(0), int rounds = 50);

  std::unique_ptr<LinkAir> air;
  boost::asio::thread_pool& pool;
  std::shared_ptr<ManualTimebase> timebase = std::make_shared<ManualTimebase>();
  ManualTimebase& tb = *timebase;
  BleHandle handle;
  BleEvents events;
};

}  // namespace sorvane
