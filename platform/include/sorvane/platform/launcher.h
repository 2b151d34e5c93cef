#pragma once
// Handing a file to the desktop: the user's default application for its
// type opens it, outside the program's window.
#include <memory>
#include <optional>
#include <string>

namespace sorvane {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Opens a file:// URI with the default application for its type; nothing,
  // or the system's error text.
  virtual std::optional<std::string> open_uri(const std::string& uri) = 0;
};

// The desktop's launcher (GIO's default handler for the URI's type).
std::shared_ptr<Launcher> desktop_launcher();

}  // namespace sorvane
