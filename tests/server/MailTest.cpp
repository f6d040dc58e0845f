/*
 * Tests mail notices and direct sending against a local SMTP sink process, a silent TCP server and
 * a closed port. Each test gets a fresh install directory with its own mail settings file and
 * error log. TMailNotifier reports through NoticeDone, so sendAndWait keeps waiting, with a
 * ticking timer, until the outcome arrives. The tests then check the stored envelope, the
 * attachments and the log lines. TEmail is tested directly for recipient resolution, mails to
 * several recipients, and the checks made before sending, and the settings file must be created,
 * and kept, readable by its owner only.
 */
#include "server/MailNotice.h"
#include "server/email32.h"

#include "MailSinkProcess.h"
#include "audio/Alawwav.h"
#include "config/Tools.h"
#include "platform/TextCodec.h"
#include "store/abNachricht.h"
#include "support/TestEnvironment.h"
#include "support/WaitUntil.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTcpServer>
#include <QTimer>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>

namespace {

constexpr int safetyNet = 60000; // ms; a limit against a hanging test, not a measurement

// The Absender of every settings file written here, expected as the envelope sender.
const QString sender = QStringLiteral("rufwart@example.org");

// A fresh install directory per test, holding the settings file, the error log and the sink's
// folder.
class Mail : public ::testing::Test {
protected:
    void SetUp() override
    {
        install = TestEnvironment::freshInstallDir();
        settingsFile = install + MailSettingsFile;
        errorLog = install + "Rufwartlog";
        sinkFolder = install + "sink";
    }

    // Plain SMTP to the port on 127.0.0.1. The first of two equal keys counts, so mailLines go first
    // and may override the values here.
    void writeSettings(quint16 port, int zeitlimit = 5, const QString& mailLines = {},
                       const QString& aliasLines = {}) const
    {
        // The settings may lie in a directory that does not exist yet.
        ForceDirectories(QFileInfo(settingsFile).absolutePath());
        QFile file(settingsFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Settings are written as UTF-8 with CR LF line ends, and an Aliase section always
        // follows, even when empty.
        file.write(("[Mail]\r\n" + mailLines +
                    QStringLiteral("Server=127.0.0.1\r\nPort=%1\r\nTLS=0\r\nAbsender=%2\r\nZeitlimit=%3\r\n")
                        .arg(port)
                        .arg(sender)
                        .arg(zeitlimit) +
                    "[Aliase]\r\n" + aliasLines)
                       .toUtf8());
        // As the server creates it: for its owner only (a more open file is tightened with a log line).
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    // A stored message with a recording of half a second of 440 Hz.
    TNachricht recordedMessage(const QString& anrufer = QString::fromUtf8("Jürgen Müller")) const
    {
        TNachricht message(install);
        message.Anrufer = anrufer;
        message.Nummer = "0711123456";
        message.Leitung = "Privat";
        message.MSN = "4711";
        message.Aufgenommen = true;
        EXPECT_TRUE(message.SaveInGroup("Privat"));
        TWave wave(message.WavFile, TWave::WriteFile);
        // Four blocks of 1000 samples at 8000 samples per second make half a second. block * 1000
        // + i carries the phase on across blocks.
        for (int block = 0; block < 4; ++block) {
            for (int i = 0; i < 1000; ++i)
                wave.samples()[i] = qint16(8000 * std::sin(2 * M_PI * 440 * (block * 1000 + i) / 8000.0));
            // Each block is marked full before it is written.
            wave.setSampleCount(1000);
            wave.WriteSamples();
        }
        return message;
    }

    static QByteArray readFile(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QStringList logLines() const
    {
        // Splitting at CR LF leaves an empty string after the final line end, which removeAll
        // drops.
        QStringList lines = TextCodec::decode(readFile(errorLog)).split(QStringLiteral("\r\n"));
        lines.removeAll(QString());
        return lines;
    }

    QString install, settingsFile, errorLog, sinkFolder;
};

// The outcome of one notice, with the proof that the main thread's event loop ran meanwhile.
struct Outcome {
    // Set when NoticeDone arrives.
    bool done = false;
    bool sent = false;
    // Ticks of the 1 ms timer seen while waiting.
    int ticks = 0;
};

// The NoticeDone connection and the ticker are set up before the notice is handed over, so neither
// the outcome nor a tick can be missed.
Outcome sendAndWait(TMailNotifier& notifier, const QString& mailTo, const TNachricht& message, bool attach)
{
    Outcome outcome;
    QObject::connect(&notifier, &TMailNotifier::NoticeDone, [&outcome](bool sent) {
        outcome.done = true;
        outcome.sent = sent;
    });
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&outcome] { ++outcome.ticks; });
    ticker.start(1);
    // The result only says whether the notice was accepted, not whether it was sent.
    EXPECT_TRUE(notifier.SendMailNotice(mailTo, message, attach));
    // Handed over, not sent: the call returned before any outcome could be delivered.
    EXPECT_FALSE(outcome.done);
    // The outcome and the ticks can only arrive while this wait handles events.
    EXPECT_TRUE(waitUntil([&] { return outcome.done; }, safetyNet));
    return outcome;
}

TEST_F(Mail, NoticeCarriesSubjectRecipientAndTheRecordingByteForByte)
{
    // The sink demands a login with user ab and password geheim.
    MailSinkProcess sink(sinkFolder, {"--login", "ab:geheim"});
    ASSERT_NE(sink.port(), 0);
    // The login matches the sink's, and Chef is an alias of the settings file.
    writeSettings(sink.port(), 5, "Benutzer=ab\r\nPasswort=geheim\r\n", "Chef=chef@example.org\r\n");
    TMailNotifier notifier(settingsFile, errorLog);

    struct Case {
        QString anrufer;
        QString mailTo;
        bool attach;
        QString address;
        QString subject;
    } cases[] = {
        {QString::fromUtf8("Jürgen Müller"), "ich@example.org", true, "ich@example.org",
         QString::fromUtf8("Anruf von Jürgen Müller (0711123456) auf Leitung Privat (4711)")},
        // A caller without a name: two blanks before the number.
        {"", "ich@example.org", false, "ich@example.org",
         "Anruf von  (0711123456) auf Leitung Privat (4711)"},
        // An alias of the settings file, in other letters; a "%s" of the caller's name stays as it is.
        {"50%s Rabatt", "cHeF", true, "chef@example.org", "Anruf von 50%s Rabatt (0711123456) auf Leitung Privat (4711)"},
        // A very long name: the subject is cut to 255 characters.
        {QString(300, QChar(0xE4)), "ich@example.org", false, "ich@example.org",
         ("Anruf von " + QString(300, QChar(0xE4))).left(255)},
    };
    // How many messages the sink should hold after each case.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject.left(40).toStdString());
        // A new recorded message per case, carrying that case's caller.
        const TNachricht message = recordedMessage(c.anrufer);
        const Outcome outcome = sendAndWait(notifier, c.mailTo, message, c.attach);
        EXPECT_TRUE(outcome.sent);
        ASSERT_EQ(sink.received(), ++n);
        const QJsonObject mail = sink.message(n);
        EXPECT_EQ(mail["subject"].toString(), c.subject);
        // The envelope recipient and the To header both carry the resolved address, not the alias.
        EXPECT_EQ(mail["rcpt_tos"].toArray(), QJsonArray{c.address});
        EXPECT_EQ(mail["to"].toString(), c.address);
        EXPECT_EQ(mail["mail_from"].toString(), sender);
        EXPECT_EQ(mail["body"].toString().trimmed(), QString()); // the notice has no body
        const QJsonArray attachments = mail["attachments"].toArray();
        if (c.attach) {
            ASSERT_EQ(attachments.size(), 1);
            // The attachment keeps the recording's file name and arrives byte for byte.
            EXPECT_EQ(attachments[0].toObject()["filename"].toString(), QFileInfo(message.WavFile).fileName());
            EXPECT_EQ(attachments[0].toObject()["type"].toString(), "audio/wav");
            EXPECT_EQ(sink.attachment(n, 0), readFile(message.WavFile));
        } else {
            EXPECT_TRUE(attachments.isEmpty());
        }
    }
    // The password went over a plain connection: said once, not once per notice.
    ASSERT_EQ(logLines().size(), 1) << logLines().join('\n').toStdString();
    EXPECT_TRUE(logLines()[0].contains("\"ab\" ohne Verschlüsselung")) << logLines()[0].toStdString();
}

TEST_F(Mail, AnUnrecordedMessageIsNotNotified)
{
    // Port 1: nothing must be sent, because the notice is refused before any connection.
    writeSettings(1);
    TMailNotifier notifier(settingsFile, errorLog);
    TNachricht message(install);
    message.Nummer = "0711123456";
    ASSERT_TRUE(message.SaveInGroup("Privat")); // kept without a recording
    // A message without a recording, and one never saved, are refused at once.
    EXPECT_FALSE(notifier.SendMailNotice("ich@example.org", message, true));
    EXPECT_FALSE(notifier.SendMailNotice("ich@example.org", TNachricht(install), true));
}

// Every failure ends the notice with one line in the error log, leaves the message alone and lets
// the main thread's event loop run on while the server is tried.
TEST_F(Mail, AFailedNoticeLogsOneLineAndKeepsTheMessage)
{
    // One sink that accepts anything and one that refuses every login. The first must store
    // nothing in this test.
    MailSinkProcess open(sinkFolder + "-open");
    MailSinkProcess refusing(sinkFolder + "-refusing", {"--refuse-login"});
    ASSERT_NE(open.port(), 0);
    ASSERT_NE(refusing.port(), 0);
    QTcpServer silent; // accepts the connection, never says a word
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    // Listening and closing again leaves a port on which nothing listens.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 nobody = closed.serverPort();
    closed.close();

    struct Case {
        const char* what;
        quint16 port;
        QString extra;
        QString mailTo;
        QString logged;
        bool waits; // the worker waits out the time limit of a second
    } cases[] = {
        {"login refused", refusing.port(), "Benutzer=ab\r\nPasswort=falsch\r\n", "ich@example.org", "Anmeldung", false},
        {"nothing listening", nobody, {}, "ich@example.org", "Anmeldung", false},
        {"server never answers", silent.serverPort(), {}, "ich@example.org", "Anmeldung", true},
        {"no address", open.port(), {}, "Jürgen Müller", "unbekannt", false},
        {"no recipient", open.port(), {}, "", "unbekannt", false},
        {"sender not configured", open.port(), "Absender=\r\n", "ich@example.org", "Absender", false},
    };
    // Running count of log lines, because the log is not cleared between cases.
    int lines = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A time limit of one second keeps the silent-server case short.
        writeSettings(c.port, 1, c.extra);
        // A new notifier per case reads the settings just written.
        TMailNotifier notifier(settingsFile, errorLog);
        const TNachricht message = recordedMessage();
        const QByteArray recording = readFile(message.WavFile);
        const Outcome outcome = sendAndWait(notifier, c.mailTo, message, true);
        EXPECT_FALSE(outcome.sent);
        // The silent server's accept ran on this thread, and the timer ticked, while the worker waited.
        if (c.waits) {
            EXPECT_TRUE(silent.hasPendingConnections());
            EXPECT_GT(outcome.ticks, 0);
        }
        const QStringList log = logLines();
        // A login over the plain connection is also warned of, before the failure.
        lines += c.extra.contains("Benutzer=") ? 2 : 1;
        // The first case adds two lines, a warning and the failure, and each later case adds one.
        // After the third case the log holds four lines.
        ASSERT_EQ(log.size(), lines);
        EXPECT_TRUE(log.last().contains(c.logged)) << log.last().toStdString();
        // The failure line quotes the recipient as given, even when it is empty.
        EXPECT_TRUE(log.last().contains('"' + c.mailTo + '"')) << log.last().toStdString();
        // The message file and its recording stay as they were.
        EXPECT_TRUE(QFileInfo::exists(message.MsgFile));
        EXPECT_EQ(readFile(message.WavFile), recording);
    }
    EXPECT_EQ(open.received(), 0);
}

TEST_F(Mail, EndingWhileANoticeHangsReturnsAndLogsEachNotice)
{
    // Accepts connections but never answers, so the notices hang.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    // Far beyond the test's own time limit: only the abort can end the wait.
    writeSettings(silent.serverPort(), 600);
    // Held in a unique_ptr so that reset() can destroy it at a chosen point while notices are
    // open.
    auto notifier = std::make_unique<TMailNotifier>(settingsFile, errorLog);
    const TNachricht first = recordedMessage();
    const TNachricht second = recordedMessage();
    ASSERT_TRUE(notifier->SendMailNotice("ich@example.org", first, true));
    // Both notices are handed over before any connection has been seen.
    ASSERT_TRUE(notifier->SendMailNotice("du@example.org", second, true));
    // Something has connected to the silent server, so a notice is now waiting on it.
    ASSERT_TRUE(waitUntil([&] { return silent.hasPendingConnections(); }, safetyNet));
    // Destroying the notifier must return despite the 600-second limit and log each open notice.
    notifier.reset();
    const QStringList log = logLines();
    // One line per notice, in the order they were handed over, each naming the recipient and the
    // end of the program.
    ASSERT_EQ(log.size(), 2);
    EXPECT_TRUE(log[0].contains("ich@example.org") && log[0].contains("Programm beendet")) << log[0].toStdString();
    EXPECT_TRUE(log[1].contains("du@example.org") && log[1].contains("Programm beendet")) << log[1].toStdString();
}

TEST_F(Mail, ResolveNameTakesAddressesAndAliasesOnly)
{
    MailSinkProcess sink(sinkFolder);
    ASSERT_NE(sink.port(), 0);
    // The Kaputt alias maps to something that is not an address.
    writeSettings(sink.port(), 5, {}, "Chef=chef@example.org\r\nKaputt=kein Empfänger\r\n");
    TEmail email(TMailSettings::Load(settingsFile));
    const struct {
        QString name;
        QString resolved;
    } cases[] = {
        {"ich@example.org", "ich@example.org"},
        {"  ich@example.org ", "ich@example.org"},
        {"a.b+c@mail.example.org", "a.b+c@mail.example.org"},
        {"CHEF", "chef@example.org"},
        {"Kaputt", ""}, // an alias naming no address
        {"", ""},
        {"ich", ""},
        {"@example.org", ""},
        {"ich@", ""},
        {"a@b@example.org", ""},
        {"ich@example..org", ""},
        {"ich@-example.org", ""},
        {"ich @example.org", ""},
        {"<ich@example.org>", ""},
        {"ich@example.org\r\nRCPT TO:<fremd@example.org>", ""},
        {"ich@example.org>\r\nBcc: fremd@example.org", ""},
        {QString(65, 'a') + "@example.org", ""},
        {QString::fromUtf8("jürgen@example.org"), ""},
    };
    // Surrounding blanks are trimmed, and aliases match in any case. Anything else must be a plain
    // address with one @, a non-empty local part and a domain of dot-separated labels. No empty
    // label, no label starting with a hyphen, no blanks, brackets, line breaks or non-ASCII
    // letters, and not 65 characters before the @.
    for (const auto& c : cases) EXPECT_EQ(email.ResolveName(c.name), c.resolved) << c.name.toStdString();
}

TEST_F(Mail, SendMailCarriesBodyCopiesAttachmentsAndReceiptRequest)
{
    MailSinkProcess sink(sinkFolder);
    ASSERT_NE(sink.port(), 0);
    writeSettings(sink.port());
    const TNachricht one = recordedMessage();
    const TNachricht two = recordedMessage();
    TEmail email(TMailSettings::Load(settingsFile));
    // The empty recipient is skipped, so the envelope lists the other two and then the CC.
    email.Recipient = QStringList{"ich@example.org", "", "du@example.org"};
    email.CC = QStringList{"chef@example.org"};
    email.Attachment = QStringList{one.WavFile, two.WavFile};
    email.Subject = QString::fromUtf8("Grüße");
    email.Text = QString::fromUtf8("Zwei Nachrichten.\nBitte zurückrufen.");
    // Acknowledge asks for a receipt, which reaches the sink as receipt_to with the sender's
    // address.
    email.Acknowledge = true;
    // LastError explains the result when it is not success.
    EXPECT_EQ(email.SendMail(), SUCCESS_SUCCESS) << email.LastError().toStdString();

    ASSERT_EQ(sink.received(), 1);
    const QJsonObject mail = sink.message(1);
    EXPECT_EQ(mail["rcpt_tos"].toArray(), (QJsonArray{"ich@example.org", "du@example.org", "chef@example.org"}));
    EXPECT_EQ(mail["to"].toString(), "ich@example.org, du@example.org");
    EXPECT_EQ(mail["cc"].toString(), "chef@example.org");
    EXPECT_EQ(mail["receipt_to"].toString(), "<" + sender + ">");
    EXPECT_EQ(mail["subject"].toString(), QString::fromUtf8("Grüße"));
    // Line ends travel as CR LF.
    EXPECT_EQ(mail["body"].toString().replace("\r\n", "\n"), QString::fromUtf8("Zwei Nachrichten.\nBitte zurückrufen."));
    // The mail carries a Date header.
    EXPECT_FALSE(mail["date"].toString().isEmpty());
    ASSERT_EQ(mail["attachments"].toArray().size(), 2);
    EXPECT_EQ(sink.attachment(1, 0), readFile(one.WavFile));
    EXPECT_EQ(sink.attachment(1, 1), readFile(two.WavFile));
}

TEST_F(Mail, SendMailRefusesBeforeSending)
{
    MailSinkProcess sink(sinkFolder);
    ASSERT_NE(sink.port(), 0);
    const TNachricht message = recordedMessage();
    struct Case {
        const char* what;
        QString settings; // empty: the sink
        QStringList recipients;
        QStringList attachments;
        int result;
        const char* error;
    } cases[] = {
        {"no server", "[Mail]\r\nServer=\r\n", {"ich@example.org"}, {message.WavFile}, MAPI_E_LOGON_FAILURE,
         "kein Mailserver"},
        {"host name that is no host", "[Mail]\r\nServer=a/b@c\r\n", {"ich@example.org"}, {}, MAPI_E_LOGON_FAILURE,
         "\"a/b@c\" ungültig"},
        // Counted first: even without a server.
        {"33 attachments", "[Mail]\r\nServer=\r\n", {"ich@example.org"}, QStringList(33, message.WavFile),
         MAPI_E_TOO_MANY_FILES, "zu viele Anlagen"},
        {"missing attachment", {}, {"ich@example.org"}, {message.WavFile + ".weg"}, MAPI_E_ATTACHMENT_NOT_FOUND,
         "nicht gefunden"},
        {"unknown recipient", {}, {"ich@example.org", "niemand"}, {}, MAPI_E_UNKNOWN_RECIPIENT, "\"niemand\""},
        {"no recipient", {}, {"", ""}, {}, MAPI_E_UNKNOWN_RECIPIENT, "kein Empfänger"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cases with settings of their own write them raw, without the sink's port.
        if (c.settings.isEmpty()) writeSettings(sink.port());
        else {
            ForceDirectories(QFileInfo(settingsFile).absolutePath());
            QFile file(settingsFile);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(c.settings.toUtf8());
        }
        TEmail email(TMailSettings::Load(settingsFile));
        email.Recipient = c.recipients;
        email.Attachment = c.attachments;
        // Each case ends with its own code and message, and nothing reaches the sink, as the final
        // count shows.
        EXPECT_EQ(email.SendMail(), c.result);
        EXPECT_TRUE(email.LastError().contains(QString::fromUtf8(c.error))) << email.LastError().toStdString();

    }
    EXPECT_EQ(sink.received(), 0);
}

TEST_F(Mail, SettingsFileIsCreatedForItsOwnerOnly)
{
    // The file does not exist yet, and loading must create it.
    ASSERT_FALSE(QFileInfo::exists(settingsFile));
    const TMailSettings settings = TMailSettings::Load(settingsFile);
    struct stat info {};
    ASSERT_EQ(stat(QFile::encodeName(settingsFile).constData(), &info), 0);
    // Owner read and write only, 0600.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(settings.Server.isEmpty());
    // A new file defaults to port 587 with TLS on.
    EXPECT_EQ(settings.Port, 587);
    EXPECT_EQ(settings.TLS, 1);
    // Every key is written out with its default value, Zeitlimit=30 among them.
    const QByteArray text = readFile(settingsFile);
    for (const char* key : {"Server=", "Port=587", "TLS=1", "Benutzer=", "Passwort=", "Absender=", "Zeitlimit=30"})
        EXPECT_TRUE(text.contains(key)) << key;

    // The notifier creates it at start-up too.
    const QString other = TestEnvironment::freshInstallDir() + MailSettingsFile;
    {
        // Constructing the notifier is enough to create the file with the same mode.
        TMailNotifier notifier(other, errorLog);
        ASSERT_EQ(stat(QFile::encodeName(other).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    // Creating the file writes nothing to the log.
    EXPECT_TRUE(logLines().isEmpty()) << logLines().join('\n').toStdString();

    // Opened up to others since, it is closed again at every start, with one line saying so.
    for (const mode_t opened : {0644, 0660, 0606}) {
        SCOPED_TRACE(opened);
        // The log is removed each round, so only the line of this start is counted.
        QFile::remove(errorLog);
        // The modes open the file to the group, to others, or to both.
        ASSERT_EQ(chmod(QFile::encodeName(other).constData(), opened), 0);
        TMailNotifier notifier(other, errorLog);
        ASSERT_EQ(stat(QFile::encodeName(other).constData(), &info), 0);
        // The notifier has set the mode back to 0600.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        ASSERT_EQ(logLines().size(), 1);
        EXPECT_TRUE(logLines()[0].contains("Mail.ini war auch für andere zugänglich")) << logLines()[0].toStdString();
    }
}

} // namespace
