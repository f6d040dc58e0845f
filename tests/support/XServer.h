#pragma once
// A private X server (Xvfb) where Scroll Lock drives an indicator: Xvfb only lights it when the key is
// in a modifier map, and -noreset keeps that setting when a client's connection closes.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

class XServer {
public:
    XServer();
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    bool running() { return run(QStringLiteral("xset"), {QStringLiteral("q")}); }
    // Runs an X client against this server; false unless it ends with status 0.
    bool run(const QString& program, const QStringList& args, QByteArray* output = nullptr);
    bool scrollLockLit();
    const QString& display() const { return m_display; }

private:
    QString m_display;
    QProcess m_xvfb;
};

// Points DISPLAY at a server for the lifetime of the object.
class DisplayScope {
public:
    explicit DisplayScope(const QString& display);
    ~DisplayScope();

private:
    QByteArray m_saved;
    bool m_had;
};
