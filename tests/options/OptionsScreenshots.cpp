// Renders every page of the options dialog and the period dialog to PNG files, to look at the layout:
//   options_screenshots <output directory>   (QT_QPA_PLATFORM=offscreen, QT_SCALE_FACTOR for the scale)
// It works on a private, temporary configuration with one group and one subscriber.
#include "audio/Alawwav.h"
#include "config/ABConsts.h"
#include "config/MSNGruppen.h"
#include "options/frmOptionen.h"
#include "options/frmZeitraum.h"
#include "platform/Regional.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <cstdio>

namespace {

// Shows the widget and lets pending events run so layout and painting are done before the grab;
// the printed line and the return value report each file, and main folds them into its exit code.
bool save(QWidget& widget, const QString& file)
{
    widget.show();
    QApplication::processEvents();
    const bool saved = widget.grab().save(file);
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(file));
    return saved;
}

// Points XDG_CONFIG_HOME and the program path into the temporary root before anything is saved, so
// the one group and its greeting files are written there.
void prepareConfiguration(const QString& root)
{
    qputenv("XDG_CONFIG_HOME", (root + "/config").toLocal8Bit());
    QDir().mkpath(root + "/install");
    ABConsts::setProgramPath(root + "/install/Rufwart");
    Regional::reload();
    TMSN buero;
    buero.Name = "Büro";
    buero.MSN = {"4711", "4712"};
    // The second greeting is bound to a period; main selects it on the greeting page.
    buero.Ansagetexte = {{"Hauptansage", ABConsts::GreetingDir() + "Hauptansage.wav"},
                         {"Hauptansage\\Mo-Fr 08:00-17:00", ABConsts::GreetingDir() + "Tag.wav"}};
    buero.Klingeln = ABConsts::GreetingDir() + "klingeln.wav";
    buero.KlingelnAktiv = true;
    buero.Mail = true;
    buero.MailTo = "buero@example.org";
    TTeilnehmer chef;
    chef.Name = "Chef";
    chef.Rufnummern = {"0171*", "*123"};
    buero.Teilnehmer = {chef};
    TMSNGruppen groups;
    groups.Gruppen = {buero};
    groups.SaveGroups();

    // Half a second of a quiet tone for each greeting the group names.
    QDir().mkpath(ABConsts::GreetingDir());
    for (const QString name : {"Hauptansage.wav", "Tag.wav"}) {
        TWave wave(ABConsts::GreetingDir() + name, TWave::WriteFile);
        for (int block = 0; block < 4; ++block) {
            // Four blocks of 1000 samples, 4000 in all; each sample is (i mod 20 minus 10) times
            // 200, so i=0 gives -2000 and i=19 gives 1800, a sawtooth repeating every 20 samples.
            for (int i = 0; i < 1000; ++i) wave.samples()[i] = qint16((i % 20 - 10) * 200);
            wave.setSampleCount(1000);
            wave.WriteSamples();
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Set before QApplication is built, and only when the caller chose no platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: options_screenshots <output directory>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]) + '/';
    QDir().mkpath(out);
    // Declared before the dialogs, so it is removed only after they are destroyed.
    QTemporaryDir root;
    prepareConfiguration(root.path());
    bool ok = true;

    TfrmOptionen options;
    const QStringList pages = {"anrufe", "ansagetexte", "teilnehmer", "fernabfrage", "msn", "benachrichtigung"};
    for (int page = 0; page < options.pcSeiten->count(); ++page) {
        options.pcSeiten->setCurrentIndex(page);
        if (page == 1) options.tsAnsagen->selectName("Hauptansage\\Mo-Fr 08:00-17:00");
        // A page beyond the six names gets an empty name in its file name.
        ok &= save(options, out + "optionen-" + pages.value(page) + ".png");
    }
    options.pcSeiten->setCurrentIndex(2);
    // The inner pages are shot with the subscriber page current and the subscriber named in the
    // combo box.
    options.cbTeilnehmer->lineEdit()->setText("Chef");
    const QStringList inner = {"anrufe", "ansagetexte", "rufnummern", "benachrichtigung"};
    for (int page = 0; page < options.pcTeilnehmer->count(); ++page) {
        options.pcTeilnehmer->setCurrentIndex(page);
        ok &= save(options, out + "optionen-teilnehmer-" + inner.value(page) + ".png");
    }

    TfrmZeitraum period;
    period.setText("Mo-Fr 08:00-17:00,Sa 10:00-12:00");
    ok &= save(period, out + "zeitraum-1std.png");
    // Four slots per hour is the 15-minute grid the second file is named for.
    period.setSlotsPerHour(4);
    ok &= save(period, out + "zeitraum-15min.png");
    return ok ? 0 : 1;
}
