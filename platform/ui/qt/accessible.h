// Private to the framework: what assistive technology (AT-SPI on Linux, through Qt's
// accessibility API) is told of the windows the framework paints itself.
//
// Principles of operation: one factory, installed when the user-interface thread starts,
// gives every painted window an interface whose role, name, state and actions come from
// one table by window class (accessible.cpp) and from what the program said of the window
// (its accessible name, the window whose text describes it, an owner-drawn button's
// check state and description). Qt's own widgets (the edit box, the command bar's
// buttons, the menus) keep Qt's interfaces. A change of state, text or rows is announced
// only while an assistive technology listens, so a flood of rows costs nothing without
// one. User-interface thread only.
#pragma once

namespace wl::ui {

class WindowImpl;

void InstallAccessibility();
// The window's check or pushed state changed.
void AnnounceState(WindowImpl& w);
// The window's text changed; windows described by it are told too.
void AnnounceText(WindowImpl& w);

}  // namespace wl::ui
