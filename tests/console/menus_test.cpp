// The command bar's menus: the port list from the registry, the fixed speed and frame
// lists, the handlers that hand the chosen text to the link, and the ids no menu holds.
#include "console/command_bar.h"
#include "console_fixture.h"

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace consoletest;
using Drivers = std::vector<wl::ActiveDriverEntry>;
using Items = std::vector<std::wstring>;

class Menus : public Console {
protected:
    HWND Bar(CDiagDlg& dlg) { return dlg.CommandBar().GetSafeHwnd(); }
    // Opens menu button of the bar, notes what it shows and picks item pick (-1: none).
    Items Choose(CDiagDlg& dlg, int button, int pick) {
        Items shown;
        bool opened = t::TapBarButton(Bar(dlg), button, [&](const t::ShownMenu& menu) {
            shown = menu.items;
            m_lastShown = menu;
            // A menu that fits under its button drops down from it; a taller one is moved
            // up until it fits the screen.
            EXPECT_GE(menu.popup.top, menu.screen.top) << "off the top of the screen";
            EXPECT_LE(menu.popup.bottom, menu.screen.bottom) << "off the bottom of the screen";
            if (menu.button.bottom + (menu.popup.bottom - menu.popup.top) <= menu.screen.bottom) {
                EXPECT_EQ(menu.popup.top, menu.button.bottom) << "it drops down under its button";
            } else {
                EXPECT_LT(menu.popup.top, menu.button.bottom) << "a tall menu is moved up";
            }
            return pick;
        });
        EXPECT_TRUE(opened) << "button " << button << " opened no menu";
        return shown;
    }
    static Drivers Named(const std::vector<std::wstring>& names) {
        Drivers drivers;
        for (std::size_t i = 0; i < names.size(); ++i)
            drivers.push_back({(i < 9 ? L"0" : L"") + std::to_wstring(i + 1), names[i]});
        return drivers;
    }
    // What the last menu opened showed.
    t::ShownMenu m_lastShown{};
};

TEST_F(Menus, EachMenuListsItsEntriesAndHandsTheChosenOneToTheLink) {
    wl::SetActiveDriversForTest(Named({L"COM1:", L"COM2:", L"TEL1:", L"RIL1:"}));
    struct Row {
        int button;
        Items items;
        UINT firstId;
        int pick;
        std::wstring log;
        std::function<CString(CSerialLink&)> setting;
        std::wstring chosen;
    } rows[] = {
        {0, {L"COM1:", L"COM2:", L"RIL1:", L"TEL1:"}, ID_PORT_FIRST, 2, L"port 1203\n",
         [](CSerialLink& l) { return l.Port(); }, L"RIL1:"},
        {1, {L"2400", L"9600", L"38400", L"115200"}, ID_SPEED_FIRST, 3, L"app.speed 1304\n",
         [](CSerialLink& l) { return l.Speed(); }, L"115200"},
        {1, {L"2400", L"9600", L"38400", L"115200"}, ID_SPEED_FIRST, 1, L"app.speed 1302\n",
         [](CSerialLink& l) { return l.Speed(); }, L"9600"},
        {2, {L"8n1", L"7e1"}, ID_BITS_FIRST, 1, L"bits 1402\n", [](CSerialLink& l) { return l.Frame(); }, L"7e1"},
    };
    RunConsole([&](CDiagDlg& dlg) {
        ASSERT_EQ(dlg.CommandBar().GetButtonCount(), 3);
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << "button " << row.button << ", item " << row.pick);
            for (std::size_t i = 0; i < row.items.size(); ++i)
                EXPECT_EQ(GetCommandText(dlg.CommandBar(), row.firstId + static_cast<UINT>(i)).Str(), row.items[i]);
            m_log.Clear();
            EXPECT_EQ(Choose(dlg, row.button, row.pick), row.items);
            EXPECT_TRUE(m_log.Contains(row.log));
            EXPECT_EQ(row.setting(*View(dlg).m_pLink).Str(), row.chosen);
        }
        // The chosen port is the one the link opens.
        Tap(dlg, IDC_OPEN);
        EXPECT_EQ(m_pRil->m_nOpens.load(), 1) << "RIL1: was not the port opened";
        EXPECT_EQ(m_pSerial->m_nOpens.load(), 0);
        t::ClickCaptionOk(dlg.GetSafeHwnd());
    });
}

TEST_F(Menus, ThePortListFromTheRegistryOrNoPortMenu) {
    std::vector<std::wstring> many;
    for (int i = 0; i < 60; ++i) many.push_back(L"P" + std::wstring(i < 10 ? L"0" : L"") + std::to_wstring(i) + L":");
    Items first49(many.begin(), many.begin() + 49);
    const std::wstring name127(127, L'N'), name128(128, L'N');
    struct Row {
        const char* what;
        Drivers drivers;
        std::optional<Items> items;  // no port menu when empty
        std::wstring log;
        std::wstring unopenable = L"";  // a key the registry refuses to open
    } rows[] = {
        {"a driver without Name", {{L"01", L"COM1:"}, {L"02", std::nullopt}}, std::nullopt,
         L"failed to read registry key Drivers\\Active\\02 value Name\nERROR: "},
        // The registry's "more data" has no system text here.
        {"a name of 128 characters", Named({name128, L"COM1:"}), std::nullopt,
         L"failed to read registry key Drivers\\Active\\01 value Name\nERROR: More data is available.\n"},
        {"a name of 127 characters", Named({name127}), Items{name127}, L""},
        {"capitals before small letters", Named({L"usb0:", L"Z1:", L"COM1:"}), Items{L"COM1:", L"Z1:", L"usb0:"}, L""},
        {"more than 49 drivers", Named(many), first49, L"port list: 60 active drivers, the menu shows the first 49\n"},
        {"Drivers\\Active cannot be opened", Named({L"COM1:"}), std::nullopt,
         L"failed to open registrykey Drivers\\Active\n", L"Drivers\\Active"},
        // The second subkey fails after the first was read: the whole list goes.
        {"a subkey cannot be opened", Named({L"COM1:", L"COM2:", L"TEL1:"}), std::nullopt,
         L"failed to open registry key Drivers\\Active\\02\n", L"02"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        wl::SetActiveDriversForTest(row.drivers);
        wl::FailKeyOpenForTest(row.unopenable, ERROR_ACCESS_DENIED);
        m_log.Clear();
        RunConsole([&](CDiagDlg& dlg) {
            ASSERT_EQ(dlg.CommandBar().GetButtonCount(), 3) << "port, speed and bits are there in every case";
            EXPECT_EQ(t::IsBarButtonEnabled(Bar(dlg), 0), row.items.has_value());
            EXPECT_TRUE(t::IsBarButtonEnabled(Bar(dlg), 1));
            EXPECT_TRUE(t::IsBarButtonEnabled(Bar(dlg), 2));
            if (row.items) {
                EXPECT_EQ(Choose(dlg, 0, -1), *row.items);
                if (row.items->size() == 49) {
                    EXPECT_LT(m_lastShown.popup.top, m_lastShown.button.bottom) << "49 ports do not fit under the bar";
                }
                EXPECT_EQ(GetCommandText(dlg.CommandBar(), ID_PORT_FIRST + static_cast<UINT>(row.items->size()) - 1).Str(),
                          row.items->back());
            } else {
                EXPECT_FALSE(t::TapBarButton(Bar(dlg), 0, [](const t::ShownMenu&) { return -1; }));
                EXPECT_EQ(GetCommandText(dlg.CommandBar(), ID_PORT_FIRST).Str(), L"");
            }
            EXPECT_EQ(GetCommandText(dlg.CommandBar(), 1250).Str(), L"") << "no item beyond the handled ids";
            EXPECT_EQ(Choose(dlg, 1, -1).size(), 4u);
            t::ClickCaptionOk(dlg.GetSafeHwnd());
        });
        if (!row.log.empty()) {
            EXPECT_TRUE(m_log.Contains(row.log)) << "the log says why";
        }
    }
}

// A command bar that cannot be created: the log says so with the system's reason, there
// are no menus, and the dialog runs on with the link's defaults.
TEST_F(Menus, WithoutItsCommandBarTheDialogRunsOnTheDefaults) {
    wl::SetActiveDriversForTest(Named({L"COM1:", L"COM2:"}));
    wl::ui::FailMenusForTest(L"", true);
    RunConsole([&](CDiagDlg& dlg) {
        EXPECT_FALSE(IsWindow(dlg.CommandBar().GetSafeHwnd())) << "no bar";
        EXPECT_EQ(GetCommandText(dlg.CommandBar(), ID_SPEED_FIRST).Str(), L"") << "no menus";
        Tap(dlg, IDC_OPEN);
        EXPECT_EQ(m_pSerial->m_nOpens.load(), 1) << "the default port COM2: opens";
        CSerialLink& link = *View(dlg).m_pLink;
        EXPECT_TRUE(link.IsOpen());
        EXPECT_EQ(link.Speed().Str(), L"115200");
        EXPECT_EQ(link.Frame().Str(), L"8n1");
        ASSERT_TRUE(Port());
        EXPECT_EQ(Port()->LastState().BaudRate, 115200u);
        t::ClickCaptionOk(dlg.GetSafeHwnd());
    });
    EXPECT_TRUE(m_log.Contains(L"creating menuERROR: Not enough storage is available to process this command.\n"))
        << "the failure and the system's reason on one line";
    EXPECT_FALSE(m_log.Contains(L"registrykey")) << "no port list is read for a bar that is not there";
}

// An item the menu refuses is logged and left out; the items after it keep the ids of
// their places in the list, so each still hands its own text to the link.
TEST_F(Menus, AnItemThatCannotBeAddedIsLoggedAndLeftOut) {
    wl::SetActiveDriversForTest(Named({L"COM1:", L"COM2:"}));
    wl::ui::FailMenusForTest(L"9600", false);
    RunConsole([&](CDiagDlg& dlg) {
        EXPECT_EQ(Choose(dlg, 1, 1), (Items{L"2400", L"38400", L"115200"}));
        EXPECT_EQ(View(dlg).m_pLink->Speed().Str(), L"38400");
        EXPECT_EQ(GetCommandText(dlg.CommandBar(), ID_SPEED_FIRST + 1).Str(), L"") << "9600 had the second id";
        EXPECT_EQ(GetCommandText(dlg.CommandBar(), ID_SPEED_FIRST + 2).Str(), L"38400");
        EXPECT_EQ(Choose(dlg, 2, -1), (Items{L"8n1", L"7e1"})) << "the other menus are whole";
        t::ClickCaptionOk(dlg.GetSafeHwnd());
    });
    EXPECT_EQ(m_log.Count(L"failed to add menuentry\n"), 1u);
}

TEST_F(Menus, CommandIdsOutsideTheHandledRangesDoNothing) {
    wl::SetActiveDriversForTest(Named({L"COM1:", L"COM2:", L"TEL1:", L"RIL1:"}));
    struct Row {
        UINT id;
        std::wstring log;  // empty: no handler ran
        std::wstring port;
    } rows[] = {
        {ID_PORT_BUTTON, L"", L"COM2:"}, {1250, L"", L"COM2:"},  {1300, L"", L"COM2:"}, {1350, L"", L"COM2:"},
        {1400, L"", L"COM2:"},           {1450, L"", L"COM2:"},  {1500, L"", L"COM2:"},
        // Handled, but no menu holds it: the link gets an empty name.
        {1205, L"port 1205\n", L""},
    };
    RunConsole([&](CDiagDlg& dlg) {
        for (const Row& row : rows) {
            m_log.Clear();
            dlg.SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(row.id), 0), 0);
            std::wstring text = m_log.Text();
            if (row.log.empty()) {
                EXPECT_EQ(text, L"") << row.id;
            } else {
                EXPECT_EQ(text, row.log) << row.id;
            }
            EXPECT_EQ(View(dlg).m_pLink->Port().Str(), row.port) << row.id;
            EXPECT_EQ(View(dlg).m_pLink->Speed().Str(), L"115200") << row.id;
            EXPECT_EQ(View(dlg).m_pLink->Frame().Str(), L"8n1") << row.id;
        }
        t::ClickCaptionOk(dlg.GetSafeHwnd());
    });
}

// The port menu unticks "open" and "com" whatever is chosen; the same port keeps the link
// open, and ticking "open" again then keeps it as it is: one handle, one monitor.
TEST_F(Menus, ChoosingThePortInUseKeepsTheLinkOpenThoughOpenIsUnticked) {
    wl::SetActiveDriversForTest(Named({L"COM1:", L"COM2:"}));
    RunConsole([&](CDiagDlg& dlg) {
        CSerialLink& link = *View(dlg).m_pLink;
        struct Step {
            const char* what;
            std::function<void()> act;
            bool open, com, linkOpen;
            int opens;
        } steps[] = {
            {"tick open", [&] { Tap(dlg, IDC_OPEN); }, true, false, true, 1},
            {"tick com", [&] { Tap(dlg, IDC_COM); }, true, true, true, 1},
            {"the same port from the menu", [&] { Choose(dlg, 0, 1); }, false, false, true, 1},
            {"tick open again", [&] { Tap(dlg, IDC_OPEN); }, true, false, true, 1},
            {"another port from the menu", [&] { Choose(dlg, 0, 0); }, false, false, false, 1},
        };
        for (const Step& s : steps) {
            std::shared_ptr<CWatchedDevice> device = Port();
            s.act();
            EXPECT_EQ(IsTicked(dlg, IDC_OPEN), s.open) << s.what;
            EXPECT_EQ(IsTicked(dlg, IDC_COM), s.com) << s.what;
            EXPECT_EQ(link.IsOpen(), s.linkOpen) << s.what;
            EXPECT_EQ(link.IsMonitorRunning(), s.linkOpen) << s.what;
            EXPECT_EQ(m_pSerial->m_nOpens.load(), s.opens) << s.what;
            if (device && s.linkOpen) {
                EXPECT_FALSE(device->Closed()) << s.what << ": the handle was let go";
            }
        }
        EXPECT_EQ(link.Port().Str(), L"COM1:");
        t::ClickCaptionOk(dlg.GetSafeHwnd());
    });
}

// Another port chosen while the link is open: the status line names the new port, closed,
// and the menu's mark moves to it, at once, without waiting for any timer.
TEST_F(Menus, AnotherPortChosenWhileOpenIsWhatTheStatusLineAndTheMenusMarkSayAtOnce) {
    wl::SetActiveDriversForTest(Named({L"COM1:", L"COM2:"}));
    auto com1 = std::make_shared<CWatchedDriver>();
    wl::RegisterDriver(L"COM1:", com1);
    auto marked = [&](CDiagDlg& dlg) {
        std::vector<std::wstring> checked;
        for (const t::AccessibleView& item : t::AccessibleMenuOf(Bar(dlg), 0))
            if (item.checked) checked.push_back(item.name);
        return checked;
    };
    RunConsole([&](CDiagDlg& dlg) {
        Tap(dlg, IDC_OPEN);
        ASSERT_TRUE(View(dlg).m_pLink->IsOpen());
        EXPECT_EQ(StatusLines(dlg)[0], L"COM2: test port \u00B7 open");
        EXPECT_EQ(marked(dlg), (Items{L"COM2:"}));
        Choose(dlg, 0, 0);
        EXPECT_FALSE(View(dlg).m_pLink->IsOpen());
        EXPECT_EQ(StatusLines(dlg)[0], L"COM1: test port \u00B7 closed") << "the old port still shown";
        EXPECT_EQ(marked(dlg), (Items{L"COM1:"})) << "the mark stayed on the old port";
        t::ClickCaptionOk(dlg.GetSafeHwnd());
    });
    wl::UnregisterDriver(L"COM1:");
}

}  // namespace
