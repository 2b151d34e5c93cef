#pragma once
// The simulated air for tests in one process: a private air in a temporary
// folder, SimDesk, the fixture of a desktop's central on such an air with the
// thread pool its tasks run on, and the simulated air as a LinkAir for the
// link layer's suites.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "sorvane/ble/ble_central.h"
#include "sorvane/sim/sim_air.h"
#include "sorvane/testing/link_air.h"
#include "sorvane/testing/temp_dir.h"

namespace sorvane {

// A private air, removed with everything in it on destruction.
class SimTempAir {
 public:
  SimTempAir();
  SimTempAir(const SimTempAir&) = delete;
  SimTempAir& operator=(const SimTempAir&) = delete;
  const SimAir& air() const { return air_; }
  operator const SimAir&() const { return air_; }

 private:
  TempDir dir_;
  SimAir air_;
};

// Sockets in an air folder whose nodes never answer, as a frozen or hung
// process leaves them: listening, with nobody accepting. A scan's query of one
// waits out its time limit.
class SilentNodes {
 public:
  SilentNodes(const SimAir& air, int count);
  ~SilentNodes();
  SilentNodes(const SilentNodes&) = delete;
  SilentNodes& operator=(const SilentNodes&) = delete;
  // How many connections reached these nodes since the last call.
  int knocks();

 private:
  std::vector<int> fds_;
};

// Leaves sockets of nodes that have died in the air folder (bound, then
// closed without removing the file): a query of one is refused at once.
void leave_dead_sockets(const SimAir& air, int count);

// A desktop's central named "desk" (scanning every 20 ms) on a private air,
// with a pool of three threads. Tests derive from it beside ::testing::Test.
// Whatever else a test keeps on the air goes first: a test's destructor drops
// it, then the central (adapter, manager) and joins the pool; this destructor
// does the last two for a test that does not.
class SimDesk {
 public:
  explicit SimDesk(std::uint16_t mtu = kSimDefaultMtu);
  virtual ~SimDesk();
  SimDesk(const SimDesk&) = delete;
  SimDesk& operator=(const SimDesk&) = delete;

  // A peripheral on the same air that serves the mesh characteristic and
  // advertises the mesh service with this tag and link count.
  std::shared_ptr<SimPeripheral> mesh_peripheral(const std::string& name, SimSignal rssi, std::uint32_t tag,
                                                 std::uint8_t links);

  boost::asio::thread_pool pool{3};
  SimTempAir tmp;
  std::shared_ptr<SimManager> manager;
  std::shared_ptr<SimAdapter> adapter;
};

// The simulated air for the link layer's suites (a SimDesk and its
// peripherals); it plays every fault, ConnectionFaultSuite's too.
AirKind sim_air_kind();

}  // namespace sorvane
