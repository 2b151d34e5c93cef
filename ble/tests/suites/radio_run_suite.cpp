// Whole adapter runs of the radio task through start_ble over a back end's
// air, with manual time: no adapter, an adapter off, a refused scan, the
// task's end, and what an empty card does to links and scanning.
#include "link_suites.h"

#include "sorvane/ble/radio_task.h"
#include "sorvane/testing/identities.h"
#include "sorvane/testing/waits.h"

namespace sorvane {

using namespace std::chrono_literals;

namespace {
constexpr std::uint64_t kOwn = 0xA0A0A0A0A0A0A0A0ULL;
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

}  // namespace sorvane
