#pragma once
// The logger names (targets) of the application layer.
namespace sorvane {

// The program's start and end, the set-up sequence and the background tasks.
inline constexpr const char* kAppLog = "sorvane_desktop";
// Loading and keeping the identity secret.
inline constexpr const char* kKeysLog = "sorvane_desktop::keys";
// The messaging layer.
inline constexpr const char* kMessengerLog = "sorvane_desktop::messenger";

}  // namespace sorvane
