#pragma once
// The pointer of the X display GDK opened, moved and pressed through XTest
// as a hand would (kept apart: Xlib's macros clash with C++ names).
namespace sorvane {

// Moves the pointer to screen coordinates.
void pointer_to(int x, int y);
// Presses (true) or releases (false) the first button.
void pointer_button(bool down);

}  // namespace sorvane
