#pragma once
// The logger names (targets) of the application layer.
namespace sorvane {

// Loading and keeping the identity secret.
inline constexpr const char* kKeysLog = "sorvane_desktop::keys";

}  // namespace sorvane
