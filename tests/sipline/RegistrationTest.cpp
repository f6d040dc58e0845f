// Rufleitung at a registrar with digest authentication: the first registration, its refresh before
// expiry, retries while the registrar refuses, a wrong password, and the un-REGISTER at the end.
#include "RufleitungProcess.h"
#include "SipCaller.h"

#include <QThread>
#include <gtest/gtest.h>

namespace {

// Builds an INI with one account at a registrar on 127.0.0.1. The registrar port, password and
// expiry fill %1 to %3. "%SIP%" has no digit after the percent sign, so arg() leaves it as it is,
// and RufleitungProcess::start replaces it later.
QString settings(quint16 registrarPort, const QString& password, int expiry = 60)
{
    return QStringLiteral("[Allgemein]\nCapiPort=0\n"
                          "[Konto1]\nName=Privat\nRegistrar=sip:127.0.0.1:%1\nBenutzer=4711\nPasswort=%2\n"
                          "Nummer=4711\nLokal=127.0.0.1:%SIP%\nAblauf=%3\n")
        .arg(registrarPort)
        .arg(password)
        .arg(expiry);
}

// Keeps the order of the full list, so index 0 is always the earliest request with that status.
std::vector<SipCaller::Registration> withStatus(const std::vector<SipCaller::Registration>& all, int status)
{
    std::vector<SipCaller::Registration> matching;
    for (const auto& r : all)
        if (r.status == status) matching.push_back(r);
    return matching;
}

// Counts only the 20 ms sleeps, not the time done() itself takes. With a timeout of 8000, done()
// is checked at most about 402 times before the wait gives up.
bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    for (int waited = 0; !done(); waited += 20) {
        if (waited > timeoutMs) return false;
        QThread::msleep(20);
    }
    return true;
}

TEST(Registration, AuthenticatesRefreshesBeforeExpiryAndUnregistersAtTheEnd)
{
    SipCaller registrar;
    QString error;
    ASSERT_TRUE(registrar.start(&error)) << qPrintable(error);
    // The password contains ';' so the test shows it is not cut off as an INI comment. The
    // registrar grants 3 s while the line asks for 600 s, so any refresh must follow the granted
    // time.
    registrar.serveRegistrar(QStringLiteral("4711"), QStringLiteral("ge;heim"), 3); // grants 3 s only
    RufleitungProcess line;
    ASSERT_TRUE(line.start(settings(registrar.port(), QStringLiteral("ge;heim"), 600), &error)) << qPrintable(error);
    ASSERT_TRUE(line.waitForError(QStringLiteral("Konto Privat: registriert"), 10000)) << qPrintable(line.errorOutput());
    const auto first = registrar.registrations();
    // At least two requests: the unauthenticated one that gets the challenge, and the retry with
    // credentials.
    ASSERT_GE(first.size(), 2u);
    EXPECT_EQ(first[0].status, 401); // asked without credentials first
    EXPECT_EQ(first[1].status, 200);
    // The expiry the line asked for is the configured Ablauf, not what the registrar granted.
    EXPECT_EQ(first[1].expires, 600);

    // Refreshed within the 3 s granted, not at 600 s.
    ASSERT_TRUE(waitFor([&] { return withStatus(registrar.registrations(), 200).size() >= 3; }, 8000));
    // granted[1] is the first successful registration and granted[2] is its first refresh. A gap
    // under 3000 ms means the refresh was timed from the 3 s grant.
    const auto granted = withStatus(registrar.registrations(), 200);
    EXPECT_LT(granted[2].atMs - granted[1].atMs, 3000);
    EXPECT_GE(line.errorOutput().count(QStringLiteral("Konto Privat: registriert")), 3);

    line.terminate();
    // Exit code 0 means the program shut down normally on termination instead of being killed.
    EXPECT_EQ(line.process().exitCode(), 0);
    const auto all = registrar.registrations();
    ASSERT_FALSE(all.empty());
    // The last request before exit must carry expires 0, which removes the registration.
    EXPECT_EQ(all.back().expires, 0) << "no un-REGISTER at the end";
}

TEST(Registration, RetriesWithGrowingPausesUntilTheRegistrarIsBack)
{
    SipCaller registrar;
    QString error;
    ASSERT_TRUE(registrar.start(&error)) << qPrintable(error);
    registrar.serveRegistrar(QStringLiteral("4711"), QStringLiteral("geheim"), 60);
    // While down, the registrar answers every REGISTER with 503.
    registrar.setRegistrarDown(true);
    RufleitungProcess line;
    ASSERT_TRUE(line.start(settings(registrar.port(), QStringLiteral("geheim")), &error)) << qPrintable(error);
    ASSERT_TRUE(line.waitForError(QStringLiteral("Konto Privat: Registrierung fehlgeschlagen (503 Service Unavailable)"),
                                  10000))
        << qPrintable(line.errorOutput());
    ASSERT_TRUE(waitFor([&] { return withStatus(registrar.registrations(), 503).size() >= 3; }, 10000));
    const auto refused = withStatus(registrar.registrations(), 503);
    // Each pause longer than the one before: no hammering of a registrar that is gone.
    EXPECT_GT(refused[2].atMs - refused[1].atMs, refused[1].atMs - refused[0].atMs);
    EXPECT_FALSE(line.errorOutput().contains(QStringLiteral("registriert\n")));

    registrar.setRegistrarDown(false);
    // The 15 s budget leaves room for a retry pause that has grown while the registrar was down.
    ASSERT_TRUE(line.waitForError(QStringLiteral("Konto Privat: registriert"), 15000)) << qPrintable(line.errorOutput());
}

TEST(Registration, WorksOverTcp)
{
    SipCaller registrar;
    QString error;
    ASSERT_TRUE(registrar.start(&error)) << qPrintable(error);
    registrar.serveRegistrar(QStringLiteral("4711"), QStringLiteral("geheim"), 60);
    RufleitungProcess line;
    // This shadows the settings() helper. The file has no [Allgemein] section and points at the
    // registrar's TCP port.
    const QString settings = QStringLiteral("[Konto1]\nName=Privat\nRegistrar=sip:127.0.0.1:%1\nBenutzer=4711\n"
                                            "Passwort=geheim\nTransport=tcp\nLokal=127.0.0.1:%SIP%\n")
                                 .arg(registrar.tcpPort());
    ASSERT_TRUE(line.start(settings, &error)) << qPrintable(error);
    ASSERT_TRUE(line.waitForError(QStringLiteral("Konto Privat: registriert"), 10000)) << qPrintable(line.errorOutput());
}

TEST(Registration, AWrongPasswordIsReportedAsAFailure)
{
    SipCaller registrar;
    QString error;
    ASSERT_TRUE(registrar.start(&error)) << qPrintable(error);
    registrar.serveRegistrar(QStringLiteral("4711"), QStringLiteral("geheim"), 60);
    RufleitungProcess line;
    // "falsch" does not match the registrar's "geheim", so the authenticated retry is refused.
    ASSERT_TRUE(line.start(settings(registrar.port(), QStringLiteral("falsch")), &error)) << qPrintable(error);
    ASSERT_TRUE(line.waitForError(QStringLiteral("Konto Privat: Registrierung fehlgeschlagen (403 Forbidden)"), 10000))
        << qPrintable(line.errorOutput());
    // The leading colon matches only the success line, not "Registrierung fehlgeschlagen".
    EXPECT_FALSE(line.errorOutput().contains(QStringLiteral(": registriert")));
}

} // namespace
