#pragma once
// The logger names (targets) of the link layer.
namespace sorvane {

inline constexpr const char* kBleLog = "sorvane_ble";

}  // namespace sorvane
