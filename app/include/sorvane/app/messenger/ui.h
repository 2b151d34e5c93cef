#pragma once
// The two ways the back end reaches the user: "changed", the one signal that
// what the window shows may have changed (the window then fetches what it
// needs), and desktop notifications.
//
// The application state owns one Ui (the desktop one in the program, a
// recording one in tests). Both operations may be called from any thread,
// from inside tasks and while a lock of the application state is held: they
// never block and take no lock of the application state.
#include <string>

namespace sorvane {

class Ui {
 public:
  virtual ~Ui() = default;
  // Announces a change. Calls come in bursts (a batch of messages, a sweep);
  // an implementation may merge a burst into one event, but a change is never
  // left without an event after it.
  virtual void changed() = 0;
  // A desktop notification, shown only while the main window is not focused.
  // Callers decide beforehand whether one is wanted at all. Both texts are
  // plain text; the body often comes from a peer.
  virtual void notify(std::string title, std::string body) = 0;
};

}  // namespace sorvane
