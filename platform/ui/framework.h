// The window framework, all of it: what the console's windows are written against.
#pragma once

#include "platform/ui/app.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/dialog_actions.h"
#include "platform/ui/gdi.h"
#include "platform/ui/gesture.h"
#include "platform/ui/menu.h"
#include "platform/ui/ordered_work.h"
#include "platform/ui/uitypes.h"
#include "platform/ui/wnd.h"
