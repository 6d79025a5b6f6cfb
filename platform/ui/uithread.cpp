// The user-interface thread: the window system's application, and the inbox through
// which other threads reach the windows.
//
// Other threads wake the event loop by writing to an eventfd that a socket notifier of
// the user-interface thread watches. That way no other thread ever touches a Qt object,
// and the only hand-over between the threads is the kernel's inbox lock and the file
// descriptor, both of which ThreadSanitizer understands.
#if !defined(__linux__)
#error "the user-interface thread's wake-up uses a Linux eventfd"
#endif

#include "platform/core/kernel.h"
#include "platform/ui/app.h"
#include "platform/ui/ordered_work.h"
#include "platform/ui/qt/accessible.h"
#include "platform/ui/qt/window_impl.h"

#include <QApplication>
#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace wl::ui {

UiState& Ui() {
    // Never destroyed: a late sender may still reach the wake-up descriptor at exit.
    static auto* state = new UiState;
    return *state;
}

WindowImpl* FindImpl(HWND hwnd) {
    if (hwnd == nullptr) return nullptr;
    auto& windows = Ui().windows;
    auto it = windows.find(hwnd);
    return it == windows.end() ? nullptr : it->second;
}

bool IsUiThread() {
    DWORD id = Ui().uiThreadId.load(std::memory_order_acquire);
    return id != 0 && id == GetCurrentThreadId();
}

bool CallOnUiThread(const std::function<void()>& call) {
    DWORD id = Ui().uiThreadId.load(std::memory_order_acquire);
    if (id == 0) return false;
    return wl::SendCallToThread(id, call);
}

bool StartUiThread(int argc, char** argv) {
    UiState& ui = Ui();
    if (ui.app != nullptr) return IsUiThread();
    static char defaultName[] = "wrenline";
    ui.argc = 1;
    ui.argv[0] = (argc > 0 && argv != nullptr && argv[0] != nullptr) ? argv[0] : defaultName;
    ui.app = new QApplication(ui.argc, ui.argv);
    // The dialog ends its own modal loop; hiding the last window must not end others.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setStyle(QStringLiteral("Fusion"));
    InstallAccessibility();

    // The descriptor stays open for the life of the process: a sender that found the
    // inbox just before it was dropped may still write to it.
    if (ui.wakeFd < 0) ui.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    int fd = ui.wakeFd;
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, ui.app);
    QObject::connect(notifier, &QSocketNotifier::activated, ui.app, [fd] {
        std::uint64_t count = 0;
        if (read(fd, &count, sizeof count) < 0) {
            // Nothing to read: another serve already took the wake-ups.
        }
        wl::ServeInbox();
        RunQueuedUiWork();
    });
    wl::CreateInbox([fd] {
        std::uint64_t one = 1;
        if (write(fd, &one, sizeof one) < 0) {
            // The counter is saturated, so the loop is awake already.
        }
    });
    ui.uiThreadId.store(GetCurrentThreadId(), std::memory_order_release);
    return true;
}

void WakeUiThread() {
    int fd = Ui().wakeFd;
    std::uint64_t one = 1;
    if (fd >= 0 && write(fd, &one, sizeof one) < 0) {
        // The counter is saturated, so the loop is awake already.
    }
}

void StopUiThread() {
    UiState& ui = Ui();
    if (ui.app == nullptr || !IsUiThread()) return;
    ui.uiThreadId.store(0, std::memory_order_release);
    wl::DestroyInbox();
    delete ui.app;  // the notifier goes with it
    ui.app = nullptr;
}

}  // namespace wl::ui
