#pragma once
// The logger names (targets) of the application layer.
namespace sorvane {

// Loading and keeping the identity secret.
inline constexpr const char* kKeysLog = "sorvane_desktop::keys";
// The choice of Bluetooth LE back end.
inline constexpr const char* kRadioChoiceLog = "sorvane_desktop::radio";

}  // namespace sorvane
