#pragma once
// A private D-Bus session bus for tests that talk to desktop services (the
// Secret Service, the notification server): one dbus-daemon per test
// process, started on first use and kept to the end of the process. It dies
// with the process, which matters: GLib's shared session connection ends its
// process when its bus closes first.
#include <string>

namespace sorvane {

// The bus's address ("unix:path=..."), or none when dbus-daemon is not
// installed or did not start. Does not change DBUS_SESSION_BUS_ADDRESS.
const std::string* private_session_bus();

}  // namespace sorvane
