// The installation as `cmake --install` makes it, used as its user would: a tree whose every named
// file exists, programs that answer --help and --version without a display, and the installed server,
// started as its systemd unit starts it, taking a call that the journal's list then shows, while the
// installed tree itself stays untouched.
#include "IsdnSimFixture.h"
#include "ProgramProcess.h"
#include "config/ABConsts.h"
#include "journal/jrnlist.h"
#include "store/abNachricht.h"
#include "support/TestEnvironment.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using namespace ProgramProcess;

// One installation for all tests of this program: installing takes a few seconds.
class Installed : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        root = new QTemporaryDir(TestEnvironment::root() + "/installed-XXXXXX");
        prefix = root->path() + "/usr";
        QProcess install;
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start(QStringLiteral(RUF_CMAKE), {"--install", RUF_BUILD_DIR, "--prefix", prefix});
        installed = install.waitForFinished(120000) && install.exitStatus() == QProcess::NormalExit &&
                    install.exitCode() == 0;
        installLog = install.readAll();
    }
    static void TearDownTestSuite()
    {
        delete root;
        root = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(installed) << installLog.constData(); }

    static QString programDir() { return prefix + "/lib/rufwart/"; }
    static QByteArray read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The value of a key in a desktop entry or unit file.
    static QString value(const QString& path, const QString& key)
    {
        const QRegularExpression line("^" + QRegularExpression::escape(key) + "=(.*)$",
                                      QRegularExpression::MultilineOption);
        return line.match(QString::fromUtf8(read(path))).captured(1).trimmed();
    }
    // Every file below dir with its size and modification time: what "untouched" means.
    static QStringList snapshot(const QString& dir)
    {
        QStringList files;
        QDirIterator it(dir, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            files << info.filePath() + ' ' + QString::number(info.size()) + ' ' +
                         QString::number(info.lastModified().toMSecsSinceEpoch());
        }
        files.sort();
        return files;
    }

    static inline QTemporaryDir* root = nullptr;
    static inline QString prefix;
    static inline bool installed = false;
    static inline QByteArray installLog;
};

TEST_F(Installed, TheTreeHoldsEverythingItsEntriesName)
{
    const QString dir = programDir();
    for (const char* file : {"Rufwart", "Rufbuch", "rufwart-group"}) {
        EXPECT_TRUE(QFileInfo(dir + file).isExecutable()) << file;
        // On the PATH through a link that leads back into the installation directory.
        EXPECT_EQ(QFileInfo(prefix + "/bin/" + file).canonicalFilePath(), QFileInfo(dir + file).canonicalFilePath());
    }
    EXPECT_TRUE(QFileInfo::exists(dir + ABConsts::SharedInstallationMarker));
    // The greetings, prompts and time recordings, as many as the build made.
    for (const char* folder : {"Ansagen", "ZeitInfo"}) {
        const QStringList made = QDir(QStringLiteral(RUF_BUILD_DIR "/prompts/") + folder).entryList({"*.wav"});
        EXPECT_GT(made.size(), 5) << folder;
        EXPECT_EQ(QDir(dir + folder).entryList({"*.wav"}), made) << folder;
    }

    // The help pages the programs open, and every page and style sheet they link to.
    QStringList pages{"index.html", "Rufwart_Index.htm"};
    for (qsizetype i = 0; i < pages.size(); ++i) {
        const QString page = dir + "help/" + pages[i];
        ASSERT_TRUE(QFileInfo::exists(page)) << qPrintable(page);
        static const QRegularExpression link(R"re((?:href|src)="([^"#:]+)")re");
        for (auto m = link.globalMatch(QString::fromUtf8(read(page))); m.hasNext();) {
            const QString target = m.next().captured(1);
            EXPECT_TRUE(QFileInfo::exists(dir + "help/" + target)) << qPrintable(pages[i] + " -> " + target);
            if (target.endsWith(".htm") || target.endsWith(".html"))
                if (!pages.contains(target)) pages << target;
        }
    }
    EXPECT_GE(pages.size(), 4);

    // Desktop entries start the installed programs and name icons that exist.
    const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
    ASSERT_FALSE(validator.isEmpty()) << "desktop-file-validate is missing (scripts/bootstrap installs it)";
    for (const QString& entry : {QStringLiteral("share/applications/rufbuch.desktop"),
                                 QStringLiteral("share/applications/rufwart.desktop"),
                                 QStringLiteral("etc/xdg/autostart/Zerizevizudirazo.desktop")}) {
        const QString path = prefix + '/' + entry;
        ASSERT_TRUE(QFileInfo::exists(path)) << qPrintable(entry);
        EXPECT_TRUE(QFileInfo(value(path, "Exec")).isExecutable()) << qPrintable(entry);
        const QString icon = value(path, "Icon");
        for (const int size : {16, 48, 256}) {
            QImageReader png(prefix + QStringLiteral("/share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(icon));
            EXPECT_EQ(png.size(), QSize(size, size)) << qPrintable(entry) << " " << size;
        }
        QProcess validate;
        validate.setProcessChannelMode(QProcess::MergedChannels);
        validate.start(validator, {path});
        ASSERT_TRUE(validate.waitForFinished(safetyNet));
        EXPECT_EQ(validate.exitCode(), 0) << validate.readAll().constData();
    }

    // The systemd user unit starts the installed server.
    const QString unit = prefix + "/lib/systemd/user/rufwart.service";
    EXPECT_EQ(value(unit, "ExecStart"), dir + "Rufwart");
    EXPECT_EQ(value(unit, "WantedBy"), "default.target");
}

TEST_F(Installed, BothProgramsAnswerHelpAndVersionWithoutADisplay)
{
    struct Case {
        const char* program;
        QStringList arguments;
        int exitCode;
        const char* stdoutHas;
        const char* stderrHas;
    };
    const Case cases[] = {
        {"Rufwart", {"--version"}, 0, "Rufwart " RUF_VERSION "\n", ""},
        {"Rufbuch", {"--version"}, 0, "Rufbuch " RUF_VERSION "\n", ""},
        {"Rufwart", {"--help"}, 0, "--version", ""},
        {"Rufbuch", {"--help"}, 0, "Journal", ""},
        {"Rufwart", {"--bogus"}, 2, "", "--bogus"},
        {"Rufwart", {"Nachrichten"}, 2, "", "Nachrichten"},
        // Without a display and not asked for help, the journal says why it cannot run.
        {"Rufbuch", {}, 1, "", "keine Anzeige"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.arguments.join(' ').toStdString());
        QProcess process;
        ASSERT_TRUE(startHeadless(process, prefix + "/bin/" + c.program, c.arguments));
        ASSERT_TRUE(process.waitForFinished(safetyNet));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), c.exitCode);
        EXPECT_TRUE(process.readAllStandardOutput().contains(c.stdoutHas));
        EXPECT_TRUE(process.readAllStandardError().contains(c.stderrHas));
    }
}

TEST_F(Installed, TheServerStartedAsItsServiceTakesACallThatTheJournalLists)
{
    const QStringList before = snapshot(programDir());
    const QString data = ABConsts::installDirOf(programDir());
    ASSERT_EQ(data, QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Rufwart/");
    const QString server = value(prefix + "/lib/systemd/user/rufwart.service", "ExecStart");

    // First start of a new user, as the service starts it: nobody to ask for a group, so it says what
    // it would have asked, in its error log too, and runs on.
    {
        QProcess first;
        ASSERT_TRUE(startHeadless(first, server));
        QByteArray output;
        ASSERT_TRUE(waitForOutput(first, output, "Gruppenname")) << output.constData();
        EXPECT_EQ(first.state(), QProcess::Running);
        EXPECT_EQ(terminate(first), 0);
        EXPECT_TRUE(read(data + "Rufwartlog").contains("Gruppenname"));
        // Its greetings and time recordings are the user's copies now.
        EXPECT_TRUE(QFileInfo::exists(data + "Ansagen/Hauptansage.wav"));
        EXPECT_TRUE(QFileInfo::exists(data + "ZeitInfo/pause.wav"));
    }

    // The group, made by the installed helper, then the line and the server.
    QProcess group;
    ASSERT_TRUE(startHeadless(group, prefix + "/bin/rufwart-group", {programDir(), "Büro", "4711", "1"}));
    ASSERT_TRUE(group.waitForFinished(safetyNet));
    ASSERT_EQ(group.exitCode(), 0) << group.readAllStandardError().constData();

    isdnsim::IsdnSimFixture sim;
    ASSERT_TRUE(sim.start()) << qPrintable(sim.errorString());
    QProcess rufwart;
    ASSERT_TRUE(startHeadless(rufwart, server));
    QByteArray output;
    ASSERT_TRUE(waitForOutput(rufwart, output, "eingeschaltet, 2 Leitung(en)")) << output.constData();

    // The installed journal runs beside it (offscreen: no person needed) and finds the user's store.
    QProcess journal;
    QProcessEnvironment offscreen = headlessEnvironment();
    offscreen.insert("QT_QPA_PLATFORM", "offscreen");
    journal.setProcessEnvironment(offscreen);
    journal.start(prefix + "/bin/Rufbuch", {});
    ASSERT_TRUE(journal.waitForStarted());

    // The caller speaks through the installed greeting (some 9 s) and the beep into the recording.
    ASSERT_TRUE(writeTone(sim.folder() + "/caller.wav", 8000 * 16, 700));
    const int call = sim.placeCall("called=4711 calling=301234 ton=national audio=" + sim.folder() +
                                   "/caller.wav hangup=16s");
    ASSERT_GT(call, 0);
    ASSERT_TRUE(sim.waitFor("END", {{"call", QString::number(call)}}, safetyNet));
    const QString groupDir = data + "Nachrichten/Büro/";
    ASSERT_TRUE(waitUntil([&] { return !QDir(groupDir).entryList({"AB*.WAV"}).isEmpty(); }, safetyNet));
    EXPECT_EQ(terminate(rufwart), 0);

    // The journal's list over the directory the installed journal resolves for itself.
    TNachricht msg(data);
    TJournalList list;
    list.ListGroup(msg, "Büro", [] { return true; });
    ASSERT_EQ(list.count(), 1);
    EXPECT_TRUE(list.Text(0, ColAnrufer).contains("0301234")) << qPrintable(list.Text(0, ColAnrufer));
    EXPECT_TRUE(IsNewImage(list.row(0).image));

    // The journal kept running through the call and answers a second start by coming forward.
    EXPECT_EQ(journal.state(), QProcess::Running) << journal.readAllStandardError().constData();
    QProcess second;
    second.setProcessEnvironment(offscreen);
    second.start(prefix + "/bin/Rufbuch", {});
    ASSERT_TRUE(second.waitForFinished(safetyNet));
    EXPECT_EQ(second.exitCode(), 0);
    journal.terminate();
    EXPECT_TRUE(journal.waitForFinished(safetyNet));

    // Nothing was written into the installation.
    EXPECT_EQ(snapshot(programDir()), before);
}

} // namespace
