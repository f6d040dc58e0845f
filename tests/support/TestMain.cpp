// The main() of every test program: a Qt application object and a private, temporary home, so that
// nothing a test does touches the user's files, and tests of different programs never meet.
#include <QCoreApplication>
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
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
