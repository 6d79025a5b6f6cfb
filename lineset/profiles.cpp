// Documented in profiles.h.
#include "lineset/profiles.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>
#include <cstdlib>

namespace wl::lineset {

namespace {

// The messages of LoadProfile and SaveProfile and the pattern of the window's profile box state
// this limit too.
constexpr int kMaxNameLength = 64;

QString ToQ(const std::wstring& text) { return QString::fromStdWString(text); }

// The name must have passed IsProfileName: filePath returns an absolute path as it stands, and a
// '/' in the name would lead out of the folder.
QString FileOf(const std::wstring& name) {
    return QDir(QString::fromStdString(ProfileFolder())).filePath(ToQ(name) + ".conf");
}

// Plain ASCII ranges, so the answer does not depend on the locale. '/' is not among them, which
// keeps a name to one file.
bool NameChar(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'-' ||
           c == L'_' || c == L'.';
}

// Reads the settings file's keys into profile; false with the first fault.
bool ReadKeys(QSettings& file, SProfile* profile, std::wstring* why) {
    bool ok = false;
    int version = file.value("version").toInt(&ok);
    // toInt clears ok for a missing version as well as for one that is no number. The version is
    // judged before the other keys, so a file of version 2 is reported as newer and not as lacking
    // a key.
    if (!ok) return *why = L"it has no version", false;
    if (version > kProfileVersion)
        return *why = L"it comes from a newer wrenline (version " + std::to_wstring(version) + L")", false;
    // "binding" is left out on purpose of the check: without it the value reads as empty, which
    // means no binding.
    const char* required[] = {"port", "speed", "frame", "flow", "reconnect"};
    for (const char* key : required)
        if (!file.contains(key)) return *why = L"it lacks the key " + QString(key).toStdWString(), false;
    profile->m_strPort = file.value("port").toString().toStdWString();
    profile->m_strBinding = file.value("binding").toString().toStdWString();
    // The parsers write straight into the profile, so after a later fault it is partly filled;
    // LoadProfile therefore passes a local one.
    if (!ParseRate(file.value("speed").toString().toStdWString(), &profile->m_settings.m_dwBaud))
        return *why = L"its speed is not a rate", false;
    if (!ParseFrame(file.value("frame").toString().toStdWString(), &profile->m_settings))
        return *why = L"its frame is not one", false;
    if (!ParseFlowName(file.value("flow").toString().toStdWString(), &profile->m_settings.m_eFlow))
        return *why = L"its flow control is not one", false;
    QString reconnect = file.value("reconnect").toString();
    // The text is compared exactly because QVariant's toBool would take nearly every other word,
    // such as "no", for true.
    if (reconnect != "true" && reconnect != "false") return *why = L"its reconnect is neither true nor false", false;
    profile->m_bReconnect = reconnect == "true";
    if (profile->m_strPort.empty()) return *why = L"it names no port", false;
    return true;
}

}  // namespace

std::string ProfileFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // An unset, empty or relative XDG_CONFIG_HOME is passed over. With HOME=/home/u the folder is
    // then /home/u/.config/wrenline/profiles.
    std::string base = config && config[0] == '/' ? config : std::string(std::getenv("HOME") ? std::getenv("HOME") : "") + "/.config";
    return base + "/wrenline/profiles";
}

bool IsProfileName(std::wstring_view name) {
    if (name.empty() || name.size() > kMaxNameLength || name.front() == L'.') return false;
    return std::all_of(name.begin(), name.end(), NameChar);
}

ELoad LoadProfile(const std::wstring& name, SProfile* profile, std::wstring* why) {
    if (!IsProfileName(name)) {
        *why = L"not a profile name; give 1 to 64 letters, digits, '-', '_' or '.'";
        return ELoad::Missing;
    }
    QString path = FileOf(name);
    // QSettings reports no error for a file that does not exist and just holds no keys. Without
    // this test a mistyped name would be refused for having no version, instead of being answered
    // with the names saved.
    if (!QFileInfo(path).isFile()) {
        std::vector<std::wstring> names = ProfileNames();
        std::wstring saved;
        for (const std::wstring& n : names) saved += (saved.empty() ? L"" : L", ") + n;
        *why = L"no such profile in " + QString::fromStdString(ProfileFolder()).toStdWString() +
               (saved.empty() ? L"; none saved" : L"; saved: " + saved);
        return ELoad::Missing;
    }
    QSettings file(path, QSettings::IniFormat);
    if (file.status() != QSettings::NoError) {
        *why = file.status() == QSettings::FormatError ? L"it is not a settings file" : L"it cannot be read";
        return ELoad::Refused;
    }
    SProfile read;
    // Only a profile read without a fault is copied out; on Refused and Missing the caller's is
    // unchanged.
    if (!ReadKeys(file, &read, why)) return ELoad::Refused;
    *profile = read;
    return ELoad::Loaded;
}

bool SaveProfile(const std::wstring& name, const SProfile& profile, std::wstring* why) {
    if (!IsProfileName(name)) {
        *why = L"not a profile name; give 1 to 64 letters, digits, '-', '_' or '.'";
        return false;
    }
    // mkpath also succeeds when the folder is already there.
    if (!QDir().mkpath(QString::fromStdString(ProfileFolder()))) {
        *why = L"cannot create the folder " + QString::fromStdString(ProfileFolder()).toStdWString();
        return false;
    }
    QString path = FileOf(name);
    QSettings file(path, QSettings::IniFormat);
    // A profile saved afresh holds only this program's keys; the file is replaced whole.
    file.clear();
    file.setValue("version", kProfileVersion);
    file.setValue("port", ToQ(profile.m_strPort));
    file.setValue("binding", ToQ(profile.m_strBinding));
    file.setValue("speed", QString::number(profile.m_settings.m_dwBaud));
    file.setValue("frame", ToQ(FrameText(profile.m_settings)));
    file.setValue("flow", ToQ(FlowName(profile.m_settings.m_eFlow)));
    // Written as the two words ReadKeys compares with.
    file.setValue("reconnect", profile.m_bReconnect ? "true" : "false");
    // setValue only changes the values in memory. sync writes them now, so that status can tell of
    // a failure before the call returns.
    file.sync();
    if (file.status() != QSettings::NoError) {
        *why = L"cannot write " + path.toStdWString();
        return false;
    }
    return true;
}

// A folder that does not exist yet gives an empty list.
std::vector<std::wstring> ProfileNames() {
    QDir dir(QString::fromStdString(ProfileFolder()));
    std::vector<std::wstring> names;
    for (const QFileInfo& info : dir.entryInfoList({"*.conf"}, QDir::Files, QDir::Name)) {
        // completeBaseName cuts at the last dot only, since names may hold dots: "a.b.conf" is
        // "a.b". Files whose names LoadProfile would not take are left out.
        std::wstring name = info.completeBaseName().toStdWString();
        if (IsProfileName(name)) names.push_back(name);
    }
    return names;
}

}  // namespace wl::lineset
