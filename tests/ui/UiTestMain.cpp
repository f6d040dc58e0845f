// The main() of the dialog tests: a widget application (offscreen) in the test environment. A child
// run keeps the LANG its parent gave it, which the test environment's LC_ALL would override.
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const bool child = qEnvironmentVariableIsSet("RUF_DIALOGS_CHILD");
    QTemporaryDir home(QDir::tempPath() + "/ruftest-XXXXXX");
    if (!home.isValid()) return 2;
    TestEnvironment::setUp(home.path());
    if (child) qunsetenv("LC_ALL");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
