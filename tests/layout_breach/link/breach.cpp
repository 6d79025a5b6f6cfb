// A file that breaks the layout on purpose: the link may not include the dialog. The
// layout test must fail on this tree (tests/CMakeLists.txt runs it so).
#include "console/diag_dlg.h"
#include <QWidget>
