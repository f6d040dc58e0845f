/*
 * Starts Xvfb on a display derived from the process id, polls it with xset until it answers, and
 * maps Scroll_Lock into mod3; run starts each X client with DISPLAY pointing at this server.
 */
#include "support/XServer.h"

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QThread>

// The display number lies in 90 to 889, e.g. pid 1234 gives :524, so test programs running at once
// seldom collide.
XServer::XServer() : m_display(QStringLiteral(":%1").arg(90 + QCoreApplication::applicationPid() % 800))
{
    m_xvfb.start("Xvfb", {m_display, "-noreset", "-nolisten", "tcp", "-screen", "0", "320x200x24"});
    // At most 100 tries 50 ms apart; a server that never answers leaves the constructor carrying
    // on regardless.
    for (int i = 0; i < 100 && !running(); ++i) QThread::msleep(50);
    run("xmodmap", {"-e", "add mod3 = Scroll_Lock"});
}

XServer::~XServer()
{
    m_xvfb.kill();
    m_xvfb.waitForFinished();
}

bool XServer::run(const QString& program, const QStringList& args, QByteArray* output)
{
    QProcess p;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", m_display);
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(5000) || p.exitCode() != 0) return false;
    if (output) *output = p.readAllStandardOutput();
    return true;
}

bool XServer::scrollLockLit()
{
    QByteArray out;
    run("xset", {"q"}, &out);
    return out.contains("Scroll Lock: on");
}

// Whether DISPLAY was set is kept apart from its value, so the destructor can unset it rather than
// leave it empty.
DisplayScope::DisplayScope(const QString& display)
    : m_saved(qgetenv("DISPLAY")), m_had(qEnvironmentVariableIsSet("DISPLAY"))
{
    qputenv("DISPLAY", display.toLatin1());
}

DisplayScope::~DisplayScope()
{
    if (m_had) qputenv("DISPLAY", m_saved);
    else qunsetenv("DISPLAY");
}
