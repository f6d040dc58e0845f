// Every page of the options dialog and the period grid, on a configuration with one group and one
// subscriber.
#include "Shots.h"
#include "audio/Alawwav.h"
#include "config/ABConsts.h"
#include "config/MSNGruppen.h"
#include "options/frmOptionen.h"
#include "options/frmZeitraum.h"
#include "platform/Regional.h"

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QTabWidget>
#include <QTreeWidget>

namespace {

// Points the program path into root, reloads the regional settings and saves one group with two
// MSNs, two greetings, a ringing sound, mail notice and one subscriber with two number patterns.
// The greeting files it names are then written.
void prepareConfiguration(const QString& root)
{
    QDir().mkpath(root + "/install");
    ABConsts::setProgramPath(root + "/install/Rufwart");
    Regional::reload();
    TMSN buero;
    buero.Name = "Büro";
    buero.MSN = {"4711", "4712"};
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
    // Each greeting gets 4 blocks of 1000 samples of a sawtooth with a period of 20 samples: i %
    // 20 - 10 runs from -10 to 9, times 200 gives -2000 to 1800.
    for (const QString name : {"Hauptansage.wav", "Tag.wav"}) {
        TWave wave(ABConsts::GreetingDir() + name, TWave::WriteFile);
        for (int block = 0; block < 4; ++block) {
            for (int i = 0; i < 1000; ++i) wave.samples()[i] = qint16((i % 20 - 10) * 200);
            wave.setSampleCount(1000);
            wave.WriteSamples();
        }
    }
}

} // namespace

// Saves every tab of the options dialog. Tab 1 first selects the timed greeting, and tab 2 is then
// reopened to shoot each inner subscriber tab after "Chef" is typed in.
void OptionsShots(Shots& shots, const QString& root)
{
    prepareConfiguration(root);
    TfrmOptionen options;
    options.show();
    const QStringList pages = {"anrufe", "ansagetexte", "teilnehmer", "fernabfrage", "msn", "benachrichtigung"};
    for (int page = 0; page < options.pcSeiten->count(); ++page) {
        options.pcSeiten->setCurrentIndex(page);
        if (page == 1) options.tsAnsagen->selectName("Hauptansage\\Mo-Fr 08:00-17:00");
        settle(50);
        // value() yields an empty string past the end of the list, so any extra tab is saved
        // without a suffix in its name.
        shots.save(options, "optionen-" + pages.value(page));
    }
    options.pcSeiten->setCurrentIndex(2);
    options.cbTeilnehmer->lineEdit()->setText("Chef");
    const QStringList inner = {"anrufe", "ansagetexte", "rufnummern", "benachrichtigung"};
    for (int page = 0; page < options.pcTeilnehmer->count(); ++page) {
        options.pcTeilnehmer->setCurrentIndex(page);
        settle(50);
        shots.save(options, "optionen-teilnehmer-" + inner.value(page));
    }
    options.hide();

    TfrmZeitraum period;
    period.setText("Mo-Fr 08:00-17:00,Sa 10:00-12:00");
    period.show();
    settle(50);
    shots.save(period, "zeitraum-1std");
    // The same period text is shot at one slot per hour and then at four slots per hour.
    period.setSlotsPerHour(4);
    settle(50);
    shots.save(period, "zeitraum-15min");
    period.hide();
}
