// Documented in start_up.h.
#include "console/start_up.h"

#include "platform/core/files.h"
#include "platform/core/text.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

std::vector<std::wstring> g_vecStartWarnings;

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool SameFolder(const std::string& a, const std::string& b) {
    std::error_code error;
    return !a.empty() && !b.empty() && std::filesystem::equivalent(a, b, error);
}

}  // namespace

std::string ChooseRootFolder(const SStartPlace& place) {
    if (!place.m_strRoot.empty()) return place.m_strRoot;
    bool fromDesktop = !place.m_bTerminal && SameFolder(place.m_strWorkDir, place.m_strHome);
    if (!fromDesktop) return place.m_strWorkDir;
    std::string state = !place.m_strStateHome.empty() && place.m_strStateHome[0] == '/'
                            ? place.m_strStateHome
                            : place.m_strHome + "/.local/state";
    return state + "/wrenline";
}

SStartPlace CurrentStartPlace() {
    SStartPlace place;
    place.m_strRoot = Env("WRENLINE_ROOT");
    std::error_code error;
    place.m_strWorkDir = std::filesystem::current_path(error).string();
    place.m_strHome = Env("HOME");
    place.m_strStateHome = Env("XDG_STATE_HOME");
    place.m_bTerminal = wl::StartedFromTerminal();
    return place;
}

std::wstring PrepareRootFolder(const std::string& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return L"cannot create the folder " + wl::FromUtf8Lenient(folder) + L": " +
                      wl::FromUtf8Lenient(error.message());
    std::wstring reason;
    if (!wl::CanWriteFolder(folder, &reason)) return L"cannot write in the folder " + wl::FromUtf8Lenient(folder) + L": " + reason;
    return {};
}

std::string SettleRootFolder() {
    std::string folder = ChooseRootFolder(CurrentStartPlace());
    // Start-up runs before any other thread, so nothing reads the environment meanwhile.
    setenv("WRENLINE_ROOT", folder.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
    std::wstring problem = PrepareRootFolder(folder);
    if (!problem.empty()) {
        // The status line gets it too, should standard error go nowhere.
        (void)std::fprintf(stderr, "wrenline: %s\n", wl::ToUtf8(problem).c_str());
        g_vecStartWarnings.push_back(problem);
    }
    return folder;
}

std::vector<std::string> IconFiles() {
    std::error_code error;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    std::vector<std::string> candidates;
    if (!error) candidates.push_back((exe.parent_path() / "../share/icons/hicolor/scalable/apps/wrenline.svg").string());
    candidates.emplace_back(WRENLINE_SOURCE_ICON);
    // Only the icons that are there: the installed one is missing in the build folder, the
    // source's once installed elsewhere, and a missing file makes the icon loader complain.
    std::vector<std::string> files;
    for (const std::string& file : candidates) {
        if (std::filesystem::is_regular_file(file, error)) files.push_back(file);
    }
    return files;
}
