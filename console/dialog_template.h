// Dialog template 102, the console's main dialog: a table of the program's resource.
#pragma once

#include "platform/ui/dialog.h"

extern const DLGTEMPLATE_TABLE g_tmplDiagDialog;

// Height of the band the command bar takes at the top of the dialog, in pixels at 1:1;
// the template's controls are laid out below it.
inline constexpr int kCommandBarBand = 26;
