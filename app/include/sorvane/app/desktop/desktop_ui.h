#pragma once
// The notifier of the program: "changed" reaches the window through the
// shell as the event "changed", at most one per 80 ms burst, and desktop
// notifications go through libnotify while the window "main" is not focused.
#include <atomic>
#include <memory>
#include <string>

#include "sorvane/app/messenger/ui.h"
#include "sorvane/core/timebase.h"
#include "sorvane/platform/shell.h"

namespace sorvane {

inline constexpr Millis kChangedDelay{80};

class DesktopUi final : public Ui {
 public:
  // The shell is held weakly: the application state owns this notifier and
  // the shell owns the application state.
  explicit DesktopUi(const AppHandle& app, std::shared_ptr<Timebase> time = system_timebase());
  ~DesktopUi() override;

  // The first call of a burst schedules one event 80 ms later on the
  // runtime; later calls until it goes out cost one atomic swap. The mark is
  // cleared before the event is emitted, so a call during the emit schedules
  // another one.
  void changed() override;
  // Nothing while the window has the focus (the shell's mirror of its focus
  // events). Otherwise shown from the blocking pool, never waited for: the
  // title as plain text, the body escaped for markup unless the notification
  // server says it reads no markup. Failures are ignored.
  void notify(std::string title, std::string body) override;

 private:
  struct Notifications;
  std::weak_ptr<ShellCore> core_;
  std::shared_ptr<Timebase> time_;
  std::shared_ptr<std::atomic<bool>> pending_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Notifications> notifications_;
};

}  // namespace sorvane
