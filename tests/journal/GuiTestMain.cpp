// The main() of the journal's tests: as the common one, with a widget application (offscreen), so
// that the windows can be built, shown and painted without a display.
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
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
