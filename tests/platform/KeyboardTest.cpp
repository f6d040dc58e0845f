#include "platform/Keyboard.h"

#include <QCoreApplication>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// A private X server where Scroll Lock drives an indicator: Xvfb only lights it when the key is in
// a modifier map, and -noreset keeps that setting when our connection closes.
class XServer {
public:
    XServer()
        : m_display(QStringLiteral(":%1").arg(90 + QCoreApplication::applicationPid() % 800))
    {
        m_xvfb.start("Xvfb", {m_display, "-noreset", "-nolisten", "tcp", "-screen", "0", "320x200x24"});
        for (int i = 0; i < 100 && !run("xset", {"q"}); ++i) QThread::msleep(50);
        run("xmodmap", {"-e", "add mod3 = Scroll_Lock"});
    }
    ~XServer()
    {
        m_xvfb.kill();
        m_xvfb.waitForFinished();
    }
    bool run(const QString& program, const QStringList& args, QByteArray* output = nullptr)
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
    bool scrollLockLit()
    {
        QByteArray out;
        run("xset", {"q"}, &out);
        return out.contains("Scroll Lock: on");
    }
    const QString& display() const { return m_display; }

private:
    QString m_display;
    QProcess m_xvfb;
};

} // namespace

TEST(Keyboard, ScrollLockPressTogglesTheLightOnX11)
{
    XServer x;
    ASSERT_TRUE(x.run("xset", {"q"})) << "Xvfb did not start";
    const QByteArray saved = qgetenv("DISPLAY");
    qputenv("DISPLAY", x.display().toLatin1());
    EXPECT_FALSE(x.scrollLockLit());
    EXPECT_TRUE(Keyboard::pressScrollLock());
    EXPECT_TRUE(x.scrollLockLit());
    EXPECT_TRUE(Keyboard::pressScrollLock());
    EXPECT_FALSE(x.scrollLockLit());
    qputenv("DISPLAY", saved);
}

TEST(Keyboard, WithoutADisplayNothingIsSent)
{
    const QByteArray saved = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    EXPECT_FALSE(Keyboard::pressScrollLock());
    qputenv("DISPLAY", ":4711"); // no server there
    EXPECT_FALSE(Keyboard::pressScrollLock());
    if (saved.isEmpty()) qunsetenv("DISPLAY");
    else qputenv("DISPLAY", saved);
}
