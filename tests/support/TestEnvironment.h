#pragma once
#include <QString>

namespace TestEnvironment {

// Points HOME and the XDG directories into root, fixes LC_ALL/LANG to C.UTF-8 unless the test run
// sets them, and installs the names below root/install/ as the installation directory.
void setUp(const QString& root);
QString root();
// A fresh, empty installation directory (root/install-N/) for one test; returns its path with "/".
QString freshInstallDir();
// Sets LC_ALL (and LC_TIME, LANG) and reloads the regional settings.
void useLocale(const char* name);
// The source tree (for test data).
QString sourceDir();

} // namespace TestEnvironment
