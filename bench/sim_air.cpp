// links: sorvane_testing_sim
// Frames through the simulated air between two processes: a central writes
// frames without response to a forked peripheral, and the peripheral notifies
// frames back, at the frame sizes of MTU 23, 185 and 517. Prints frames and
// bytes per second for each direction.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "sorvane/ble/ble_central.h"
#include "sorvane/sim/sim_air.h"
#include "sorvane/testing/sim_desk.h"

using namespace sorvane;
namespace asio = boost::asio;
using Steady = std::chrono::steady_clock;

namespace {

// The first byte of every written or notified value is one of these tags; a kSendBurst value holds
// an 8-byte count at offset 1 and a 2-byte frame size at offset 9, so it needs at least 11 bytes.
constexpr std::uint8_t kData = 0;
constexpr std::uint8_t kEndOfBurst = 1;  // peripheral answers with kBurstSeen
constexpr std::uint8_t kSendBurst = 2;   // peripheral notifies count frames of size, then kEndOfBurst
constexpr std::uint8_t kBurstSeen = 3;

const Characteristic kMesh{kMeshServiceUuid, kMeshCharacteristicUuid};

// A full queue refuses a notification: wait for the central to read, as a
// radio would. False once the central has gone.
Task<bool> notify_paced(SimPeripheral& p, CentralId central, const Bytes& value) {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  // A refused notification is retried every 200 microseconds; the loop returns false only when no
  // central at all is connected.
  while (!p.notify(central, kMeshCharacteristicUuid, value)) {
    if (p.connected_centrals() == 0) co_return false;
    pause.expires_after(std::chrono::microseconds(200));
    co_await pause.async_wait(asio::use_awaitable);
  }
  co_return true;
}

// The forked peripheral: counts what it is written and notifies bursts on demand.
[[noreturn]] void peripheral_main(const SimAir& air) {
  // The child has its own io_context; _exit at the end keeps it from returning into the parent's
  // main or running its exit handlers.
  asio::io_context io;
  SimPeripheralConfig config;
  config.name = "bench-phone";
  config.mtu = 517;
  auto node = SimPeripheral::open(io.get_executor(), air, config);
  if (!node) {
    std::fprintf(stderr, "peripheral: %s\n", node.error().c_str());
    _exit(1);
  }
  auto p = node.value();
  p->set_gatt({kMesh});
  p->set_advertisement({kMeshServiceUuid}, {{kMeshServiceUuid, Bytes{2, 0, 0, 0, 0, 0}}});
  auto events = p->take_events();
  // The coroutine captures locals by reference; that holds because io.run below keeps this frame
  // alive until it ends.
  spawn_logged(
      io.get_executor(), "bench peripheral",
      [&]() -> Task<void> {
        // Count of kData frames since the last kEndOfBurst, reset when it is reported.
        std::uint64_t seen = 0;
        for (;;) {
          auto e = co_await next_of(events);
          // A closed event stream or a departing central ends the loop; closing the peripheral
          // then lets io.run return.
          if (!e || std::holds_alternative<CentralGone>(*e)) break;
          auto* w = std::get_if<CentralWrote>(&*e);
          if (!w || w->value.empty()) continue;
          if (w->value[0] == kData) {
            ++seen;
          } else if (w->value[0] == kEndOfBurst) {
            // The acknowledgement is the tag followed by the 8-byte count seen in this burst.
            Bytes ack{kBurstSeen};
            put_u64(ack, seen);
            seen = 0;
            p->notify(w->central, kMeshCharacteristicUuid, ack);
          } else if (w->value[0] == kSendBurst && w->value.size() >= 11) {
            std::uint64_t count = get_u64(w->value.data() + 1);
            std::size_t size = get_u16(w->value.data() + 9);
            Bytes frame(size, 0xAB);
            frame[0] = kData;
            const Bytes end{kEndOfBurst};
            bool on = true;
            // The burst stops early once the central is gone, and the end marker is then not sent.
            for (std::uint64_t i = 0; i < count && on; ++i) on = co_await notify_paced(*p, w->central, frame);
            if (on) co_await notify_paced(*p, w->central, end);
          }
        }
        p->close();
      });
  io.run();
  _exit(0);
}

// The exception escapes the coroutine into its future and is caught in main.
[[noreturn]] void fail(const std::string& why) { throw std::runtime_error(why); }

struct Rate {
  double frames_per_s;
  double bytes_per_s;
};

// The timing covers the writes plus the round trip of the end marker and the count reply, so a
// burst counts only once the peripheral has seen every frame; a count mismatch fails the run.
Task<Rate> write_burst(BlePeripheral& phone, Receiver<ValueNotification>& notes, std::uint64_t count, std::size_t size) {
  Bytes frame(size, 0x5A);
  frame[0] = kData;
  auto start = Steady::now();
  for (std::uint64_t i = 0; i < count; ++i) {
    auto r = co_await phone.write_without_response(kMesh, frame);
    if (!r) fail(r.error());
  }
  Bytes end(1, kEndOfBurst);
  (void)co_await phone.write_without_response(kMesh, end);
  // Notifications other than the count reply are skipped.
  for (;;) {
    auto n = co_await next_of(notes);
    if (!n) fail("the peripheral went away");
    if (!n->value.empty() && n->value[0] == kBurstSeen) {
      if (get_u64(n->value.data() + 1) != count) fail("frames were lost");
      break;
    }
  }
  double s = std::chrono::duration<double>(Steady::now() - start).count();
  co_return Rate{count / s, count * size / s};
}

// Times one request for count frames of size bytes until the peripheral's end marker arrives,
// counting the kData frames on the way.
Task<Rate> read_burst(BlePeripheral& phone, Receiver<ValueNotification>& notes, std::uint64_t count, std::size_t size) {
  Bytes ask(1, kSendBurst);
  put_u64(ask, count);
  put_u16(ask, static_cast<std::uint16_t>(size));
  auto start = Steady::now();
  (void)co_await phone.write_without_response(kMesh, ask);
  std::uint64_t got = 0;
  for (;;) {
    std::optional<ValueNotification> n;
    // Queued notifications are taken without suspending; the coroutine waits only when the queue
    // is empty, and any other status leaves n empty and fails.
    auto status = notes.try_receive(n);
    if (status == RecvStatus::Empty) n = co_await next_of(notes);
    if (!n) fail("the peripheral went away");
    if (n->value.empty()) continue;
    if (n->value[0] == kData) ++got;
    if (n->value[0] == kEndOfBurst) break;
  }
  if (got != count) fail("frames were lost");
  double s = std::chrono::duration<double>(Steady::now() - start).count();
  co_return Rate{count / s, count * size / s};
}

}  // namespace

// The air exists before fork so both processes share it, and fork runs before the thread pool
// starts, so the child copies a process with one thread.
int main() {
  SimTempAir tmp;
  pid_t child = ::fork();
  if (child == 0) peripheral_main(tmp.air());
  if (child < 0) return 1;

  int status = 0;
  {
    asio::thread_pool pool(2);
    SimCentralConfig config;
    config.name = "bench-desk";
    config.mtu = 517;
    config.scan_interval = std::chrono::milliseconds(20);
    SimManager manager(pool.get_executor(), tmp.air(), config);
    auto adapter = manager.adapter();
    // The coroutine runs on the pool while the main thread waits for its result on the future.
    auto job = asio::co_spawn(
        pool,
        [&]() -> Task<int> {
          auto events = (co_await adapter->events()).value();
          (void)co_await adapter->start_scan({kMeshServiceUuid});
          // The address is derived from the peripheral's configured name, which is how its
          // advertisement is recognised.
          auto phone_address = sim_address_of("bench-phone");
          for (;;) {
            auto e = co_await next_of(events);
            if (!e) co_return 1;
            if (auto* ad = std::get_if<ServiceDataAdvertisement>(&*e); ad && ad->address == phone_address) break;
          }
          (void)co_await adapter->stop_scan();
          auto phone = (co_await adapter->peripheral(phone_address)).value();
          if (!(co_await phone->connect()) || !(co_await phone->discover_services())) co_return 1;
          auto notes = (co_await phone->notifications()).value();
          if (!(co_await phone->subscribe(kMesh))) co_return 1;

          std::printf("%-28s %14s %14s\n", "simulated air, two processes", "frames/s", "MB/s");
          for (std::uint16_t mtu : {23, 185, 517}) {
            // Each ATT value is the MTU minus the 3-byte opcode and handle, at most 512 bytes: 23
            // gives 20, 185 gives 182, and 517 is capped to 512.
            std::size_t size = std::min<std::size_t>(mtu - 3, 512);
            std::uint64_t count = 200'000;
            (void)co_await write_burst(*phone, notes, 2'000, size);  // warm-up
            auto w = co_await write_burst(*phone, notes, count, size);
            auto r = co_await read_burst(*phone, notes, count, size);
            std::printf("write, %3zu-byte frames        %14.0f %14.2f\n", size, w.frames_per_s, w.bytes_per_s / 1e6);
            std::printf("notify, %3zu-byte frames       %14.0f %14.2f\n", size, r.frames_per_s, r.bytes_per_s / 1e6);
          }
          (void)co_await phone->disconnect();
          co_return 0;
        },
        asio::use_future);
    try {
      // get rethrows anything the coroutine threw, including the errors raised by fail.
      status = job.get();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "sim_air bench: %s\n", e.what());
      status = 1;
    }
    // join waits for the pool's work to end before the manager and the pool are destroyed at the
    // close of this block.
    pool.join();
  }
  ::kill(child, SIGTERM);
  ::waitpid(child, nullptr, 0);
  // The peripheral child is stopped with SIGTERM and reaped before the status is returned.
  return status;
}
