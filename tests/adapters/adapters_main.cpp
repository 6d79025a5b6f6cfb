// The adapters' tests' entry: one QApplication on the offscreen platform, and Qt's
// settings in a configuration folder of the run's own, never the user's.
#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QTemporaryDir config;
    setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
    // Never destroyed, as the other window tests' own is not (Qt's painting pool).
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
