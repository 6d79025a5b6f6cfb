// The rooms beside the dialog as start-up wires them in (console/rooms.h), the program's
// and its pictures' alike: their actions on the dialog's status line in their order,
// each opening its window; the line reported to the capture through the scripts' feed;
// and nothing of them left behind once they are gone.
#include "console/diag_app.h"
#include "console/diag_dlg.h"
#include "console/resource.h"
#include "console/rooms.h"
#include "link/serial_link.h"
#include "platform/core/text.h"
#include "platform/ui/dialog_actions.h"
#include "platform/ui/testing.h"
#include "platform/virtual/install.h"
#include "platform/virtual/virtualboard.h"
#include "support/bound.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

namespace t = wl::ui::testing;

int ShownWindows() {
    int shown = 0;
    for (QWidget* top : QApplication::topLevelWidgets()) shown += top->isVisible() ? 1 : 0;
    return shown;
}

TEST(Rooms, TheirActionsAreTheStatusLinesButtonsInOrderEachOpensItsWindowAndTheyLeaveWithTheRooms) {
    // Qt's settings (the reconnect choice, the windows' places) in a folder of the run's own.
    static QTemporaryDir* config = new QTemporaryDir;
    setenv("XDG_CONFIG_HOME", config->path().toLocal8Bit().constData(), 1);
    t::StartOffscreen();
    wl::ResetVirtualBoard();
    wl::InstallVirtualBoard();
    {
        CDiagApp app;
        CRoomsBesideDialog rooms(app, SRoomsStart{});
        EXPECT_NE(g_pLinkObserver, nullptr) << "every link reports to the capture";
        bool ran = false;
        t::OnModalDialogShown([&](CDialog* dialog) {
            ran = true;
            auto* dlg = static_cast<CDiagDlg*>(dialog);
            EXPECT_EQ(t::StatusLineButtons(dlg->StatusLineHwnd()), (std::vector<std::wstring>{L"capture", L"line", L"scripts"}));
            for (const wchar_t* name : {L"capture", L"line", L"scripts"}) {
                const int before = ShownWindows();
                EXPECT_TRUE(t::ClickStatusLineButton(dlg->StatusLineHwnd(), name));
                EXPECT_TRUE(wltest::Within(t::RunEventsUntil([&] { return ShownWindows() > before; }, wltest::kBoundMs),
                                           "the action's window shown"))
                    << wl::ToUtf8(name);
            }
            t::ClickCaptionOk(dialog->GetSafeHwnd());
        });
        EXPECT_FALSE(app.InitInstance());
        EXPECT_TRUE(ran) << "the dialog never ran";
        t::OnModalDialogShown({});
    }
    EXPECT_TRUE(wl::ui::DialogActions().empty()) << "no action outlives its room";
    EXPECT_EQ(g_pLinkObserver, nullptr);
    wl::ResetVirtualBoard();
}

}  // namespace
