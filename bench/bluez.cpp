// links: sorvane_testing_bluez
// Frames written through the BlueZ back end to the stand-in for BlueZ on a
// private bus: a central connects to a device and writes frames without
// response, at the frame sizes of MTU 23, 185 and 517, once through
// AcquireWrite's socket and once with WriteValue calls. A burst counts as
// done when the stand-in has taken every frame. This measures the back end's
// own cost (and the bus's), not a radio's speed. Prints frames and bytes per
// second for each.
#include <chrono>
#include <cstdio>
#include <thread>

#include <boost/asio/thread_pool.hpp>

#include "sorvane/bluez/bluez.h"
#include "sorvane/testing/bluez_stand_in.h"
#include "sorvane/testing/waits.h"

using namespace sorvane;
namespace asio = boost::asio;
using Steady = std::chrono::steady_clock;

namespace {

const Characteristic kMesh{kMeshServiceUuid, kMeshCharacteristicUuid};

[[noreturn]] void fail(const std::string& why) { throw std::runtime_error(why); }

struct Rate {
  double frames_per_s;
  double bytes_per_s;
};

Task<void> write_frames(BlePeripheral& phone, std::uint64_t count, std::size_t size) {
  Bytes frame(size, 0x5A);
  frame[0] = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    auto r = co_await phone.write_without_response(kMesh, frame);
    if (!r) fail(r.error());
  }
}

Rate burst(asio::thread_pool& pool, BluezStandIn& bluez, const BleAddress& device, BlePeripheral& phone,
           std::uint64_t count, std::size_t size) {
  const std::uint64_t before = bluez.frames_written(device);
  const auto start = Steady::now();
  run(pool, write_frames(phone, count, size), std::chrono::minutes(5));
  while (bluez.frames_written(device) < before + count) std::this_thread::sleep_for(std::chrono::microseconds(200));
  const double s = std::chrono::duration<double>(Steady::now() - start).count();
  return Rate{count / s, count * size / s};
}

}  // namespace

int main() {
  try {
    PrivateBus bus;
    BluezStandIn bluez(bus.address());
    asio::thread_pool pool(2);
    std::printf("%-34s %14s %14s\n", "BlueZ back end to the stand-in", "frames/s", "MB/s");
    for (bool sockets : {true, false}) {
      StandInDevice d;
      d.address = BleAddress{0xC0, 0xBE, 0x4C, 0x00, 0x00, sockets ? std::uint8_t{1} : std::uint8_t{2}};
      d.uuids = {kMeshServiceUuid};
      d.service_data = mesh_service_data(0, 0);
      d.mtu = 517;
      d.sockets = sockets;
      bluez.add_device(d);

      auto manager = open_bluez_manager({bus.address()});
      auto adapters = run(pool, manager->adapters());
      if (!adapters.ok() || adapters.value().empty()) fail("no adapter");
      auto adapter = adapters.value().front();
      auto events = run(pool, adapter->events()).value();
      if (!run(pool, adapter->start_scan({kMeshServiceUuid})).ok()) fail("no scan");
      if (!run(pool, wait_for<ServiceDataAdvertisement>(events, [&](const auto& e) { return e.address == d.address; })))
        fail("the device was not heard");
      auto phone = run(pool, adapter->peripheral(d.address)).value();
      if (!run(pool, phone->connect()).ok() || !run(pool, phone->discover_services()).ok()) fail("no link");
      auto notes = run(pool, phone->notifications()).value();
      if (!run(pool, phone->subscribe(kMesh)).ok()) fail("no subscription");

      const std::uint64_t count = sockets ? 200'000 : 20'000;
      for (std::uint16_t mtu : {23, 185, 517}) {
        const std::size_t size = std::min<std::size_t>(mtu - 3, 512);
        burst(pool, bluez, d.address, *phone, count / 100, size);  // warm-up
        auto rate = burst(pool, bluez, d.address, *phone, count, size);
        std::printf("%-13s %3zu-byte frames      %14.0f %14.2f\n", sockets ? "AcquireWrite," : "WriteValue,", size,
                    rate.frames_per_s, rate.bytes_per_s / 1e6);
      }
      (void)run(pool, phone->disconnect());
      (void)run(pool, adapter->stop_scan());
    }
    pool.join();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bluez bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
