// The main() of test programs whose widgets are drawn offscreen (the options dialogs, the tray): as
// every test program's, but with a widget application. Listing the tests at build time runs it
// without the test environment's platform, so offscreen is the default.
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/TestEnvironment.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QTemporaryDir home(QDir::tempPath() + "/ruftest-XXXXXX");
    if (!home.isValid()) return 2;
    TestEnvironment::setUp(home.path());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
