/*
 * Fakes pointer moves and first-button presses on GDK's default X display through XTest, flushing
 * each event at once.
 */
#include "xtest_pointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace sorvane {

namespace {
Display* display() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }
}  // namespace

void pointer_to(int x, int y) {
  // With screen -1, XTest moves the pointer on the screen it is currently on.
  XTestFakeMotionEvent(display(), -1, x, y, CurrentTime);
  XFlush(display());
}

void pointer_button(bool down) {
  XTestFakeButtonEvent(display(), 1, down ? True : False, CurrentTime);
  XFlush(display());
}

}  // namespace sorvane
