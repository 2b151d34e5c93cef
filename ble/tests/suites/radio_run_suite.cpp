// Whole adapter runs of the radio task through start_ble over a back end's
// air, with manual time: no adapter, an adapter off, a refused scan, the
// task's end, and what an empty card does to links and scanning.
#include "link_suites.h"

#include "sorvane/ble/log_names.h"
#include "sorvane/ble/radio_task.h"
#include "sorvane/testing/identities.h"
#include "sorvane/testing/log_capture.h"
#include "sorvane/testing/waits.h"

namespace sorvane {

using namespace std::chrono_literals;

namespace {
constexpr std::uint64_t kOwn = 0xA0A0A0A0A0A0A0A0ULL;

// Moves manual time on by `span` in steps, giving the tasks a little real
// time at each.
void pass_time(ManualTimebase& tb, Millis span, Millis step = 250ms) {
  for (Millis t = 0ms; t < span; t += step) {
    std::this_thread::sleep_for(3ms);
    tb.advance(step);
  }
}
}  // namespace

RadioRunSuite::RadioRunSuite() : air(GetParam().make()), pool(air->pool()) {}

RadioRunSuite::~RadioRunSuite() {
  handle.reset();
  air->shut_down();
}

void RadioRunSuite::start() {
  auto [h, e] = start_ble(pool.get_executor(), air->manager(), kOwn, timebase);
  handle = std::move(h);
  events = std::move(e);
}

std::string RadioRunSuite::next_status(Millis step, int rounds) {
  for (int i = 0; i < rounds; ++i) {
    std::optional<BleEvent> ev;
    while (events.try_receive(ev) == RecvStatus::Value) {
      if (auto* s = std::get_if<BleEvent::Status>(&ev->value)) return s->text;
      ev.reset();
    }
    std::this_thread::sleep_for(20ms);
    if (step > 0ms) tb.advance(step);
  }
  return "(none)";
}

TEST_P(RadioRunSuite, NoAdapterRetriesEveryFiveSecondsAndRefusesSends) {
  air->set_adapter_present(false);
  start();
  EXPECT_EQ(next_status(), kStatusNoAdapter);
  EXPECT_FALSE(run(pool, ble_request(handle, Bytes{1}, 2, true)));
  // Commands during the wait do not lengthen it: the next look comes 5 s after the first.
  set_card_command(handle, "card", 1, false);
  tb.advance(4'900ms);
  EXPECT_EQ(next_status(0ms, 10), "(none)");
  tb.advance(100ms);
  EXPECT_EQ(next_status(), kStatusNoAdapter);
}

TEST_P(RadioRunSuite, TheTaskEndsWhenTheLastHandleGoes) {
  start();
  EXPECT_EQ(next_status(), kStatusScanning);
  auto copy = handle;
  handle.reset();
  std::optional<BleEvent> ev;
  for (int i = 0; i < 50; ++i) std::this_thread::sleep_for(5ms);
  while (events.try_receive(ev) == RecvStatus::Value) ev.reset();
  EXPECT_EQ(events.try_receive(ev), RecvStatus::Empty);  // a copy keeps it alive
  copy.reset();
  RecvStatus st = RecvStatus::Empty;
  for (int i = 0; i < 500 && st != RecvStatus::Closed; ++i) {
    st = events.try_receive(ev);
    if (st != RecvStatus::Closed) std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(st, RecvStatus::Closed);  // the event stream ends with the task
}

TEST_P(RadioRunSuite, AdapterOffThenScanRefusedThenScanning) {
  air->set_powered(false);
  start();
  EXPECT_EQ(next_status(), kStatusAdapterOff);
  air->set_powered(true);
  air->set_scan_refused(true);
  tb.advance(3s);
  EXPECT_EQ(next_status(), kStatusScanUnavailable);
  air->set_scan_refused(false);
  tb.advance(5s);
  EXPECT_EQ(next_status(), kStatusScanning);
  // Invisible until a card is set: the first pass stops the scan again.
  for (int i = 0; i < 100 && air->scanning(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(air->scanning());
  set_card_command(handle, make_test_identity(1).card, 1, false);
  for (int i = 0; i < 100 && !air->scanning(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(air->scanning());
  // Switched off, then on again, while running.
  air->set_powered(false);
  EXPECT_EQ(next_status(), kStatusAdapterOff);
  air->set_powered(true);
  EXPECT_EQ(next_status(), kStatusScanning);
}

TEST_P(RadioRunSuite, EmptyCardDropsLinksAndStopsScanning) {
  // A plain mesh peripheral: the link comes up (no Hello from it, so no router peer).
  auto phone = air->mesh_peripheral("phone", -55, 0x0badcafe, 0);
  start();
  EXPECT_EQ(next_status(), kStatusScanning);
  set_card_command(handle, make_test_identity(1).card, 1, false);
  for (int i = 0; i < 300 && phone->connected_centrals() == 0; ++i) {
    std::this_thread::sleep_for(10ms);
    if (i % 10 == 0) tb.advance(300ms);
  }
  ASSERT_EQ(phone->connected_centrals(), 1u);
  set_card_command(handle, "", 0, true);
  for (int i = 0; i < 300 && (phone->connected_centrals() != 0 || air->scanning()); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(phone->connected_centrals(), 0u);
  EXPECT_FALSE(air->scanning());
  set_card_command(handle, make_test_identity(1).card, 2, false);
  for (int i = 0; i < 300 && !air->scanning(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(air->scanning());
  phone->close();
}

TEST_P(RadioRunSuite, AVanishedPhoneIsDialledNoMoreOftenThanItsBackOffAndThenForgotten) {
  LogCapture log(kBleLog);
  auto phone = air->mesh_peripheral("phone", -55, 0x0badcafe, 0);
  phone->set_faults({AirFaults::Connect::Refuse});
  const std::string refused = "link down c:" + address_text(phone->address()) + ": connect failed";
  auto failures = [&] {
    std::size_t n = 0;
    for (const auto& e : log.entries()) n += e.text == refused ? 1 : 0;
    return n;
  };
  start();
  EXPECT_EQ(next_status(), kStatusScanning);
  set_card_command(handle, make_test_identity(1).card, 1, false);
  // While it advertises and refuses, it is dialled again and again, but never
  // before the 5 s back-off of a failed connection has run out.
  const Instant began = tb.now();
  for (int i = 0; i < 2000 && failures() < 4; ++i) {
    pass_time(tb, 250ms);
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(tb.now() - began);
    ASSERT_LE(failures(), static_cast<std::size_t>(elapsed / 5s) + 1) << "after " << elapsed.count() << " s";
  }
  ASSERT_GE(failures(), 4u);

  // Gone: once it has not been heard for half a minute it is dialled no more,
  // and the log stops growing.
  phone->close();
  pass_time(tb, kSeenQuietLimit + 15s);
  const std::size_t dialled = failures();
  const std::size_t lines = log.entries().size();
  pass_time(tb, 10min, 1s);
  EXPECT_EQ(failures(), dialled);
  EXPECT_EQ(log.entries().size(), lines);
}

TEST_P(RadioRunSuite, ALinkTheSystemDropsIsNotDialledAgainBeforeItsBackOff) {
  auto phone = air->mesh_peripheral("phone", -55, 0x0badcafe, 0);
  start();
  EXPECT_EQ(next_status(), kStatusScanning);
  set_card_command(handle, make_test_identity(1).card, 1, false);
  // Linked once the central has subscribed, the last step before the link is
  // up. On a busy machine a dial can fail on its way there; the radio then
  // keeps its back-off before the next one, so that much simulated time
  // passes between tries.
  auto linked = [&] {
    for (int attempt = 0; attempt < 4; ++attempt) {
      try {
        if (run(pool, wait_air<AirSubscribed>(*phone))) return true;
      } catch (const std::runtime_error&) {
      }
      pass_time(tb, 11s, 100ms);
    }
    return false;
  };
  ASSERT_TRUE(linked());
  for (int round = 0; round < 3; ++round) {
    // Out of range for a moment: the system reports the disconnection, and
    // the phone goes on advertising all the while.
    phone->drop_links();
    for (int i = 0; i < 500 && phone->connected_centrals() != 0; ++i) std::this_thread::sleep_for(5ms);
    const Instant dropped = tb.now();
    while (tb.now() - dropped < 9500ms) {
      pass_time(tb, 100ms, 100ms);
      ASSERT_EQ(phone->connected_centrals(), 0u) << "dialled again " << (tb.now() - dropped) / 1ms << " ms after the drop";
    }
    pass_time(tb, 4s);
    ASSERT_TRUE(linked()) << "round " << round;
  }
  phone->close();
}

}  // namespace sorvane
