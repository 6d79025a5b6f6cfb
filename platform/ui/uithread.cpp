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
#include <QIcon>
#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

#include <csignal>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

namespace {

// The descriptor the signal handler writes to; set once, before the handler is installed.
constinit std::atomic<int> g_nSignalFd{-1};

extern "C" void OnCloseSignal(int) {
    std::uint64_t one = 1;
    // Only an async-signal-safe write here; the user-interface thread does the rest.
    if (write(g_nSignalFd.load(std::memory_order_relaxed), &one, sizeof one) < 0) {
        // A saturated counter means a close is on its way already.
    }
}

std::string& NoDisplayLine() {
    static auto* line = new std::string("no display");
    return *line;
}

// While the window system's application is made: its messages are held back, and a fatal
// one (the platform could not start) ends the process with the no-display line instead of
// an abort. Afterwards the held messages go to the handler that was there before.
class StartMessages {
public:
    StartMessages() { s_previous = qInstallMessageHandler(&Hold); }
    ~StartMessages() {
        qInstallMessageHandler(s_previous);
        for (const Held& m : Messages()) {
            QMessageLogContext context;
            if (s_previous) s_previous(m.type, context, m.text);
        }
        Messages().clear();
    }
    StartMessages(const StartMessages&) = delete;
    StartMessages& operator=(const StartMessages&) = delete;

private:
    struct Held {
        QtMsgType type;
        QString text;
    };
    static std::vector<Held>& Messages() {
        static std::vector<Held> held;
        return held;
    }
    static void Hold(QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type != QtFatalMsg) {
            Messages().push_back({type, text});
            return;
        }
        std::string line = NoDisplayLine() + "\n";
        if (::write(STDERR_FILENO, line.data(), line.size()) < 0) {
            // Nowhere to say it: the exit status still does.
        }
        std::_Exit(1);
    }
    static inline QtMessageHandler s_previous = nullptr;
};

void ApplyIdentity(UiState& ui) {
    if (ui.app == nullptr || ui.desktopName.empty()) return;
    QGuiApplication::setDesktopFileName(QString::fromStdWString(ui.desktopName));
    QIcon icon = QIcon::fromTheme(QString::fromStdWString(ui.desktopName));
    for (const std::string& file : ui.iconFiles) {
        if (!icon.isNull()) break;
        QIcon candidate(QString::fromStdString(file));
        if (!candidate.availableSizes().isEmpty() || !candidate.pixmap(32).isNull()) icon = candidate;
    }
    if (!icon.isNull()) QApplication::setWindowIcon(icon);
}

// Every dialog gets the close box's WM_CLOSE, as if the user had closed it.
void CloseEveryDialog() {
    std::vector<HWND> dialogs;
    for (const auto& [hwnd, impl] : Ui().windows)
        if (impl->parent == nullptr) dialogs.push_back(hwnd);
    for (HWND hwnd : dialogs) ::SendMessageW(hwnd, WM_CLOSE, 0, 0);
}

void ApplyCloseOnSignals(UiState& ui) {
    if (ui.app == nullptr || !ui.closeOnSignals || ui.signalFd >= 0) return;
    ui.signalFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (ui.signalFd < 0) return;
    int fd = ui.signalFd;
    g_nSignalFd.store(fd, std::memory_order_relaxed);
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, ui.app);
    QObject::connect(notifier, &QSocketNotifier::activated, ui.app, [fd] {
        std::uint64_t count = 0;
        if (read(fd, &count, sizeof count) > 0) CloseEveryDialog();
    });
    struct sigaction action{};
    action.sa_handler = &OnCloseSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
}

}  // namespace

void SetApplicationIdentity(const std::wstring& desktopName, const std::vector<std::string>& iconFiles) {
    UiState& ui = Ui();
    ui.desktopName = desktopName;
    ui.iconFiles = iconFiles;
    ApplyIdentity(ui);
}

void CloseDialogsOnSignals() {
    UiState& ui = Ui();
    ui.closeOnSignals = true;
    ApplyCloseOnSignals(ui);
}

void SetNoDisplayLine(const std::string& line) { NoDisplayLine() = line; }

bool StartUiThread(int argc, char** argv) {
    UiState& ui = Ui();
    if (ui.app != nullptr) return IsUiThread();
    static char defaultName[] = "wrenline";
    ui.argc = 1;
    ui.argv[0] = (argc > 0 && argv != nullptr && argv[0] != nullptr) ? argv[0] : defaultName;
    {
        StartMessages watch;
        ui.app = new QApplication(ui.argc, ui.argv);
    }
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
    ApplyIdentity(ui);
    ApplyCloseOnSignals(ui);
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
