/*
 * Moves everything a test process reads from its environment into a private root. setUp makes the
 * directories, points HOME and the XDG variables there, reloads the regional settings and sets the
 * server's program path inside a fresh installation directory. freshInstallDir numbers its
 * directories from a counter shared by the whole process.
 */
#include "support/TestEnvironment.h"

#include "config/ABConsts.h"
#include "platform/Regional.h"

#include <QDir>
#include <QFile>
#include <cstdlib>

namespace {
QString rootPath;
int installCount = 0;

void setEnv(const char* name, const QString& value)
{
    qputenv(name, value.toLocal8Bit());
}
} // namespace

namespace TestEnvironment {

void setUp(const QString& root)
{
    rootPath = root;
    for (const char* dir : {"home", "config", "data", "cache", "runtime"}) QDir().mkpath(root + '/' + dir);
    // Owner-only access, as an XDG runtime directory requires.
    QFile::setPermissions(root + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    setEnv("HOME", root + "/home");
    setEnv("XDG_CONFIG_HOME", root + "/config");
    setEnv("XDG_CONFIG_DIRS", root + "/config-system"); // not the machine's /etc/xdg
    setEnv("XDG_DATA_HOME", root + "/data");
    setEnv("XDG_CACHE_HOME", root + "/cache");
    setEnv("XDG_RUNTIME_DIR", root + "/runtime");
    // Set only when LC_ALL is unset or empty, so a test run can choose its own locale.
    if (qEnvironmentVariableIsEmpty("LC_ALL")) setEnv("LC_ALL", "C.UTF-8");
    Regional::reload();
    ABConsts::setProgramPath(freshInstallDir() + ABConsts::ServerProgramFile);
}

QString root()
{
    return rootPath;
}

QString freshInstallDir()
{
    // The counter is raised before use: setUp's own call takes root/install-1/, so a test's first
    // call gets root/install-2/.
    const QString dir = QStringLiteral("%1/install-%2/").arg(rootPath).arg(++installCount);
    QDir().mkpath(dir);
    return dir;
}

void useLocale(const char* name)
{
    qputenv("LC_ALL", name);
    qputenv("LC_TIME", name);
    qputenv("LANG", name);
    Regional::reload();
}

QString sourceDir()
{
    // RUF_SOURCE_DIR overrides the path built into the program.
    return qEnvironmentVariable("RUF_SOURCE_DIR", QStringLiteral(RUF_SOURCE_DIR_DEFAULT));
}

} // namespace TestEnvironment
