// Rufleitung.ini: what a valid file yields, every refusal names its key, and a file others can read
// is made owner-only.
#include "SipSettings.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace sipline;

namespace {

TEST(SipSettings, ReadsAccountsWithDefaultsCommentsAndCrLf)
{
    // Mixes CRLF and LF line ends, uses ';' comments after values, and has a Konto4 that follows a
    // missing Konto3.
    const QByteArray ini = "[Allgemein]\r\nCapiPort=0          ; pick one\r\nRtpPorts=40000-40100\r\n"
                           "[Konto1]\r\nName=Privat\r\nRegistrar=sip:192.168.1.1:5070;transport=tcp\r\n"
                           "Benutzer=4711\r\nPasswort=ge ; heim\r\nNummer=4711 ; MSN\r\nTransport=TCP\r\n"
                           "Kanaele=3\r\nLokal=0.0.0.0:0\r\nAblauf=120\r\n"
                           "[Konto2]\nLokal=127.0.0.1:5090\n"
                           "[Konto4]\nName=never read: Konto3 is missing\n";
    const SettingsResult result = parseSettings(ini);
    ASSERT_TRUE(result.settings) << qPrintable(result.error);
    const SipSettings& s = *result.settings;
    // A CapiPort of 0 is accepted.
    EXPECT_EQ(s.capiPort, 0);
    EXPECT_EQ(s.rtpFirst, 40000);
    EXPECT_EQ(s.rtpLast, 40100);
    ASSERT_EQ(s.accounts.size(), 2);
    const Account& a = s.accounts[0];
    EXPECT_EQ(a.controller, 1);
    EXPECT_EQ(a.name, "Privat");
    // The domain is the registrar's host alone, without port or URI parameters.
    EXPECT_EQ(a.domain, "192.168.1.1");
    // Even with spaces and a semicolon inside, the whole password is kept.
    EXPECT_EQ(a.password, "ge ; heim"); // a password is taken whole
    EXPECT_EQ(a.number, "4711");
    // "TCP" in capitals is accepted.
    EXPECT_EQ(a.transport, Transport::Tcp);
    EXPECT_EQ(a.channels, 3);
    EXPECT_EQ(a.expiry, 120);
    const Account& b = s.accounts[1];
    EXPECT_EQ(b.controller, 2);
    // Konto2 gives only Lokal. Its name falls back to the section name, with 2 channels, an expiry
    // of 600 s and UDP.
    EXPECT_EQ(b.name, "Konto2");
    EXPECT_TRUE(b.registrar.isEmpty());
    EXPECT_EQ(b.channels, 2);
    EXPECT_EQ(b.expiry, 600);
    EXPECT_EQ(b.transport, Transport::Udp);
}

struct RefusalCase {
    const char* name;
    const char* ini;
    const char* names; // what the error must mention
};

class SipSettingsRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(SipSettingsRefusal, NamesWhatIsWrong)
{
    // Each case must give no settings and an error that names the offending key.
    const SettingsResult result = parseSettings(GetParam().ini);
    EXPECT_FALSE(result.settings);
    EXPECT_TRUE(result.error.contains(QLatin1String(GetParam().names))) << qPrintable(result.error);
}

// Covers a file without Konto1, a port above 65535, a port range without its second bound, an
// unknown transport, zero channels, an expiry of 5, an unparsable local address, a number with a
// letter, a non-SIP registrar, and a registrar without a user. Each case's name field names its
// test.
INSTANTIATE_TEST_SUITE_P(
    Files, SipSettingsRefusal,
    testing::Values(RefusalCase{"NoAccount", "[Allgemein]\nCapiPort=2662\n", "Konto1"},
                    RefusalCase{"Port", "[Allgemein]\nCapiPort=70000\n[Konto1]\n", "CapiPort"},
                    RefusalCase{"RtpRange", "[Allgemein]\nRtpPorts=5000\n[Konto1]\n", "RtpPorts"},
                    RefusalCase{"Transport", "[Konto1]\nTransport=sctp\n", "Transport"},
                    RefusalCase{"Channels", "[Konto1]\nKanaele=0\n", "Kanaele"},
                    RefusalCase{"Expiry", "[Konto1]\nAblauf=5\n", "Ablauf"},
                    RefusalCase{"Local", "[Konto1]\nLokal=here and there\n", "Lokal"},
                    RefusalCase{"Number", "[Konto1]\nNummer=47a11\n", "Nummer"},
                    RefusalCase{"NotSip", "[Konto1]\nRegistrar=http://x\nBenutzer=1\n", "Registrar"},
                    RefusalCase{"NoUser", "[Konto1]\nRegistrar=sip:127.0.0.1\n", "Benutzer"},
                    RefusalCase{"UserWithCrLf", "[Konto1]\nRegistrar=sip:h\nBenutzer=a<b>\n", "Benutzer"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SipSettings, MakesAFileOthersCanReadOwnerOnly)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Rufleitung.ini");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Konto1]\nPasswort=geheim\n");
    file.close();
    // Makes the file readable by group and others, so reading it must narrow the permissions.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                        QFileDevice::ReadOther);
    const SettingsResult first = readSettingsFile(path);
    ASSERT_TRUE(first.settings);
    // The single warning reports the permission change, after which group and others may no longer
    // read the file.
    ASSERT_EQ(first.warnings.size(), 1);
    EXPECT_EQ(QFile(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    // The file is already owner-only, so a second read changes nothing and warns about nothing.
    EXPECT_TRUE(readSettingsFile(path).warnings.isEmpty()); // once is enough
    // A file that does not exist yields no settings.
    EXPECT_FALSE(readSettingsFile(dir.filePath("missing.ini")).settings);
}

} // namespace
