#include "sorvane/testing/sim_desk.h"

#include <stdexcept>

namespace sorvane {

SimTempAir::SimTempAir() : dir_("sorvane-air"), air_(dir_.path()) {}

std::map<Uuid, Bytes> mesh_service_data(std::uint32_t tag, std::uint8_t links) {
  Bytes v{2};
  put_u32(v, tag);
  v.push_back(links);
  return {{kMeshServiceUuid, v}};
}

SimDesk::SimDesk(std::uint16_t mtu) {
  SimCentralConfig c;
  c.name = "desk";
  c.scan_interval = std::chrono::milliseconds(20);
  c.mtu = mtu;
  manager = std::make_shared<SimManager>(pool.get_executor(), tmp.air(), c);
  adapter = manager->adapter();
}

SimDesk::~SimDesk() {
  adapter.reset();
  manager.reset();
  pool.join();
}

std::shared_ptr<SimPeripheral> SimDesk::mesh_peripheral(const std::string& name, SimSignal rssi, std::uint32_t tag,
                                                        std::uint8_t links) {
  SimPeripheralConfig c;
  c.name = name;
  c.rssi = rssi;
  auto opened = SimPeripheral::open(pool.get_executor(), tmp.air(), c);
  if (!opened) throw std::runtime_error("cannot open the peripheral " + name + ": " + opened.error());
  auto node = opened.value();
  node->set_gatt({kMeshCharacteristic});
  node->set_advertisement({kMeshServiceUuid}, mesh_service_data(tag, links));
  return node;
}

}  // namespace sorvane
