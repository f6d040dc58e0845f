#pragma once
// The general settings of the server: "Einstellungen/Allgemein.ini", section "Allgemein", and the
// start-with-the-session switch.
#include <QString>

class TEinstellungenAllgemein {
public:
    // Creates missing directories of the path, loads, and writes the file with the loaded (default)
    // values when it does not exist.
    explicit TEinstellungenAllgemein(const QString& fileName);

    void Load();
    // False when the file could not be written (the values then stay only in memory).
    bool Save();

    QString FileName;
    bool CapiInitAfterConnect = false;
    bool CapiCreateLogFile = false;
    bool CapiUsePolling = false;
    bool CapiNoAlert = true;
    bool CapiForceSoftDTMF = false;
    bool CapiIgnoreCallFromToSameNumber = false;
    int CapiMaxBDataChannel = 2;
    bool Autostart = false;
    bool RufUseScrollLock = true;
    bool RufUsePopup = true;
    bool StartJournal = true;
    QString ParkCode = QStringLiteral("1");
    QString NationalPrefix = QStringLiteral("0");
    QString InternationalPrefix = QStringLiteral("00");
};
