// Profiles in a configuration folder of the test's own: saved and read back whole,
// names that are not file names refused, and a file that is corrupt, incomplete or from
// a newer version refused with its reason, never used in part.
#include "lineset/profiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace wl::lineset;

// Checks how profiles are saved, listed and loaded, with XDG_CONFIG_HOME pointed at a temporary
// folder before a test's body runs. Bench gives a filled profile, used both as something to save
// and as a target that a refused load must leave alone. Write puts raw text at the path
// LoadProfile reads, going round SaveProfile, so that broken files can be tried. Results are
// checked together with the reason text the calls hand back.
class Profiles : public testing::Test {
protected:
    Profiles() {
        // Copied into a string before setenv, which may invalidate the pointer getenv returns. An
        // unset variable is remembered as empty, and the XDG rules treat an empty one as unset.
        m_old = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
        setenv("XDG_CONFIG_HOME", m_dir.path().toLocal8Bit().constData(), 1);
    }
    ~Profiles() override { setenv("XDG_CONFIG_HOME", m_old.c_str(), 1); }
    void Write(const char* name, const QByteArray& text) {
        QDir().mkpath(QString::fromStdString(ProfileFolder()));
        // The file closes, and so is flushed, when f leaves scope; the caller can load it right
        // after Write returns.
        QFile f(QString::fromStdString(ProfileFolder()) + "/" + name + ".conf");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    QTemporaryDir m_dir;
    std::string m_old;
};

SProfile Bench() {
    SProfile p;
    p.m_strPort = L"COM2:";
    p.m_strBinding = L"/dev/ttyUSB0";
    p.m_settings.m_dwBaud = 921600;
    ParseFrame(L"7e2", &p.m_settings);
    p.m_settings.m_eFlow = EFlowControl::RtsCts;
    p.m_bReconnect = true;
    return p;
}

TEST_F(Profiles, TheFolderIsTheUsersConfigurationFolder) {
    EXPECT_EQ(ProfileFolder(), m_dir.path().toStdString() + "/wrenline/profiles");
    // A relative path is not accepted: the folder falls back to .config under HOME. The fixture's
    // destructor puts the earlier value back.
    setenv("XDG_CONFIG_HOME", "relative/not/used", 1);
    EXPECT_EQ(ProfileFolder(), std::string(std::getenv("HOME")) + "/.config/wrenline/profiles");
}

TEST_F(Profiles, SavedAndReadBackWhole) {
    std::wstring why;
    ASSERT_TRUE(SaveProfile(L"bench-1", Bench(), &why)) << why.size();
    SProfile read;
    ASSERT_EQ(LoadProfile(L"bench-1", &read, &why), ELoad::Loaded);
    EXPECT_EQ(read.m_strPort, L"COM2:");
    EXPECT_EQ(read.m_strBinding, L"/dev/ttyUSB0");
    EXPECT_EQ(read.m_settings, Bench().m_settings);
    EXPECT_TRUE(read.m_bReconnect);
    // Saved again, the same name holds the new choice only.
    SProfile other = Bench();
    other.m_bReconnect = false;
    other.m_strBinding.clear();
    ASSERT_TRUE(SaveProfile(L"bench-1", other, &why));
    // Here read still holds the device and reconnect choice of the first load, so the checks below
    // pass only if a load overwrites both, the empty binding included.
    ASSERT_EQ(LoadProfile(L"bench-1", &read, &why), ELoad::Loaded);
    EXPECT_FALSE(read.m_bReconnect);
    EXPECT_EQ(read.m_strBinding, L"");
    ASSERT_TRUE(SaveProfile(L"a.lab", other, &why));
    // Names come without .conf and in sorted order: a.lab was saved last but stands first, its
    // inner dot kept, and bench-1, saved twice, is listed once.
    EXPECT_EQ(ProfileNames(), (std::vector<std::wstring>{L"a.lab", L"bench-1"}));
}

TEST_F(Profiles, NamesThatAreNotFileNamesAreRefused) {
    for (const wchar_t* bad : {L"", L"../x", L"a/b", L".hidden", L"two words", L"semi;colon", L"\u00e9t\u00e9"}) {
        std::wstring why;
        EXPECT_FALSE(IsProfileName(bad));
        EXPECT_FALSE(SaveProfile(bad, Bench(), &why));
        SProfile p;
        // A bad name counts as Missing, not Refused: Refused is for a file that was found but
        // cannot be used.
        EXPECT_EQ(LoadProfile(bad, &p, &why), ELoad::Missing);
        EXPECT_NE(why.find(L"not a profile name"), std::wstring::npos);
    }
    // The longest name allowed is 64 characters.
    EXPECT_FALSE(IsProfileName(std::wstring(65, L'a')));
    EXPECT_TRUE(IsProfileName(std::wstring(64, L'a')));
    // Looks at the configuration folder itself, so a refused save may not even leave an empty
    // wrenline folder behind.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 0) << "nothing written";
}

TEST_F(Profiles, AMissingProfileNamesTheSavedOnes) {
    std::wstring why;
    SProfile p;
    EXPECT_EQ(LoadProfile(L"nope", &p, &why), ELoad::Missing);
    EXPECT_NE(why.find(L"; none saved"), std::wstring::npos);
    ASSERT_TRUE(SaveProfile(L"lab", Bench(), &why));
    EXPECT_EQ(LoadProfile(L"nope", &p, &why), ELoad::Missing);
    EXPECT_NE(why.find(L"; saved: lab"), std::wstring::npos);
}

TEST_F(Profiles, ABrokenFileIsRefusedWithItsReasonAndNothingOfItUsed) {
    // Most rows below change one key of this text, so the reason expected belongs to that change.
    // Its empty binding is no fault, as the load at the end shows.
    const QByteArray good = "[General]\nversion=1\nport=COM2:\nbinding=\nspeed=9600\nframe=8n1\nflow=none\nreconnect=false\n";
    struct {
        const char* name;
        QByteArray text;
        const wchar_t* why;
    } rows[] = {
        {"newer", QByteArray(good).replace("version=1", "version=2"), L"it comes from a newer wrenline (version 2)"},
        {"noversion", QByteArray(good).replace("version=1\n", ""), L"it has no version"},
        {"noflow", QByteArray(good).replace("flow=none\n", ""), L"it lacks the key flow"},
        {"badspeed", QByteArray(good).replace("speed=9600", "speed=fast"), L"its speed is not a rate"},
        {"badframe", QByteArray(good).replace("frame=8n1", "frame=9z9"), L"its frame is not one"},
        {"badflow", QByteArray(good).replace("flow=none", "flow=maybe"), L"its flow control is not one"},
        {"badreconnect", QByteArray(good).replace("reconnect=false", "reconnect=2"), L"its reconnect is neither"},
        {"noport", QByteArray(good).replace("port=COM2:", "port="), L"it names no port"},
        {"binary", QByteArray("\x00\xff\xfe[[[\n=\n\x01", 10), L"it "},
        {"empty", QByteArray(), L"it has no version"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Write(row.name, row.text);
        // Filled beforehand, so a refused load that wrote any of its settings would show as a
        // difference from Bench.
        SProfile p = Bench();
        std::wstring why;
        EXPECT_EQ(LoadProfile(QString(row.name).toStdWString(), &p, &why), ELoad::Refused);
        // rfind from position 0 can match only at the start, so this is a prefix test; the binary
        // row's "it " accepts whichever reason begins that way.
        EXPECT_EQ(why.rfind(row.why, 0), 0u) << QString::fromStdWString(why).toStdString();
        EXPECT_EQ(p.m_settings, Bench().m_settings) << "nothing of it used";
    }
    // The unchanged text must load, or the refusals above would prove nothing about the changes.
    Write("good", good);
    SProfile p;
    std::wstring why;
    EXPECT_EQ(LoadProfile(L"good", &p, &why), ELoad::Loaded);
    EXPECT_EQ(p.m_settings.m_dwBaud, 9600u);
}

}  // namespace
