#pragma once
// The logger names (targets) of core. Every module declares its own once, as
// constants in sorvane/<module>/log_names.h, and logs only under those.
namespace sorvane {

// The file transfer engine.
inline constexpr const char* kMediaLog = "sorvane_desktop::media";
// Tasks that end by an exception nobody awaited (spawn_logged).
inline constexpr const char* kTaskLog = "sorvane_tasks";
// Shared by the Bluetooth LE back ends (the simulated air, later BlueZ): they
// live beside each other above the link layer, and the default log filter
// below holds them at warn, so the name is declared here.
inline constexpr const char* kRadioLog = "sorvane_radio";

}  // namespace sorvane
