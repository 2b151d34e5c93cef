#pragma once
// The radio task: owns the router, the link table and every other piece of
// link-layer state, finds an adapter, scans, dials, moves packets between the
// router and the links, and talks to the application only through the
// command and event channels.
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "sorvane/ble/ble_central.h"
#include "sorvane/ble/connection.h"
#include "sorvane/ble/dialling.h"
#include "sorvane/ble/link_table.h"
#include "sorvane/ble/radio.h"
#include "sorvane/core/router.h"
#include "sorvane/core/timebase.h"

namespace sorvane {

inline constexpr auto kNoAdapterWait = std::chrono::seconds(5);
inline constexpr auto kAdapterOffWait = std::chrono::seconds(3);
inline constexpr auto kScanRefusedWait = std::chrono::seconds(5);
inline constexpr auto kDialTick = std::chrono::seconds(3);
inline constexpr auto kSweepTick = std::chrono::seconds(10);
inline constexpr auto kReportTick = std::chrono::milliseconds(300);
inline constexpr std::uint64_t kMaxRouterSleepMs = 1'000;
inline constexpr std::size_t kMaxSeenDevices = 512;
inline constexpr std::uint8_t kMaxRoutedTtl = 10;
inline constexpr std::uint8_t kFloodTtl = 8;

struct RadioState {
  RadioState(std::uint64_t own_id, std::uint64_t generator_seed, Instant origin, Sender<BleEvent> events,
             Receiver<BleCommand> commands)
      : router(own_id, generator_seed),
        clock_origin(origin),
        events(std::move(events)),
        commands(std::move(commands)) {}

  Router router;
  Instant clock_origin;
  Sender<BleEvent> events;
  Receiver<BleCommand> commands;
  std::optional<std::string> dial_in_flight;
  LinkTable links;
  BackoffTable backoff;
  KnownIds known_peers;
  TagTable tags;
  SeenDevices seen;
  std::uint32_t fragment_counter = 1;
  bool radio_on = true;
  bool changed = false;
  bool visible = false;
  bool live_rssi = false;
};

class RadioTask {
 public:
  enum class Idle { Retry, End };
  enum class Pass { Continue, StreamEnded, Ended };

  // `connections` runs the connection tasks (each on a strand of its own).
  RadioTask(RadioState state, std::shared_ptr<BleManager> manager, boost::asio::any_io_executor connections,
            std::shared_ptr<Timebase> tb);

  // The whole task: adapter runs until the command channel closes. Must run
  // on a strand (or a single-threaded executor).
  boost::asio::awaitable<void> run();

  // ---- steps, public so tests can drive the task pass by pass ----
  // Looks for an adapter and starts scanning; Running when the main loop may begin.
  enum class Start { Running, Retry, End };
  boost::asio::awaitable<Start> start_adapter_run();
  boost::asio::awaitable<Pass> pass();
  // Answers commands until the deadline. Callers fix the deadline before they
  // report the status that makes them wait: whoever reads the status may move
  // (manual) time on at once.
  boost::asio::awaitable<Idle> idle_until(Instant deadline);

  boost::asio::awaitable<void> handle_command(BleCommand cmd);
  boost::asio::awaitable<void> handle_central_event(CentralEvent event);
  void handle_link_event(LinkEvent event);
  // `heard`: called for a report of the device (its advertisement was just
  // heard), not for the periodic second look at a device heard before.
  boost::asio::awaitable<void> consider_device(BleAddress address, bool heard = true);
  boost::asio::awaitable<void> dial_tick();
  boost::asio::awaitable<void> sweep_tick();
  void report_tick();
  void router_tick();
  void drain_actions();
  boost::asio::awaitable<void> reconcile_scan();
  void drop_link(const std::string& device_id);
  void drop_all_links();
  boost::asio::awaitable<bool> start_scan();
  boost::asio::awaitable<void> stop_scan();
  void send_status(const char* text);

  RadioState& state() { return s_; }
  const RadioState& state() const { return s_; }
  bool scanning() const { return scanning_; }
  // Milliseconds of router time now.
  std::uint64_t elapsed_ms() const;

 private:
  void ensure_waker(const boost::asio::any_io_executor& ex);
  void idle_command(BleCommand cmd);
  void reset_tickers();

  RadioState s_;
  std::shared_ptr<BleManager> manager_;
  boost::asio::any_io_executor connections_;
  std::shared_ptr<Timebase> tb_;
  std::shared_ptr<Waker> waker_;
  Sender<LinkEvent> link_tx_;
  Receiver<LinkEvent> link_rx_;
  std::shared_ptr<BleAdapter> adapter_;
  std::optional<Receiver<CentralEvent>> central_;
  bool scanning_ = false;
  Instant tick_dial_{}, tick_sweep_{}, tick_report_{};
  std::minstd_rand order_;
};

// Creates the channels and the radio task's state (router seeded from the OS
// random source, router time starting now) and spawns the task detached on a
// strand of `ex`. Commands are answered from then on; status events tell
// what the radio is doing.
std::pair<BleHandle, BleEvents> start_ble(boost::asio::any_io_executor ex, std::shared_ptr<BleManager> manager,
                                          std::uint64_t own_id,
                                          std::shared_ptr<Timebase> tb = system_timebase());

}  // namespace sorvane
