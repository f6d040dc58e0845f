/*
 * Keeps the general settings in memory and reads and writes them to one INI section through
 * IniFile. The Autostart flag lives in the session autostart entry, not in the file. Construction
 * creates the directory, loads the values, and writes the defaults once when the file is missing,
 * so later loads find every key. Save writes the file first and then brings the autostart entry in
 * line with the flag.
 */
#include "config/EinstellungenTypes.h"

#include "config/ABConsts.h"
#include "config/Tools.h"
#include "platform/Autostart.h"
#include "platform/IniFile.h"

#include <QFileInfo>

namespace {
const QString section = QStringLiteral("Allgemein");
}

TEinstellungenAllgemein::TEinstellungenAllgemein(const QString& fileName)
{
    // The directory must exist before the constructor's Save can create the file.
    ForceDirectories(QFileInfo(fileName).absolutePath());
    FileName = fileName;
    Load();
    if (!QFileInfo::exists(FileName)) Save();
}

void TEinstellungenAllgemein::Load()
{
    IniFile ini(FileName);
    // The defaults here match the member initialisers, so a missing key leaves the same value.
    // Load overwrites every field, so changes made in memory before it are lost.
    CapiInitAfterConnect = ini.readBool(section, "CapiInitAfterConnect", false);
    CapiCreateLogFile = ini.readBool(section, "CapiCreateLogFile", false);
    CapiUsePolling = ini.readBool(section, "CapiUsePolling", false);
    CapiNoAlert = ini.readBool(section, "CapiNoAlert", true);
    CapiForceSoftDTMF = ini.readBool(section, "CapiForceSoftDTMF", false);
    CapiIgnoreCallFromToSameNumber = ini.readBool(section, "CapiIgnoreCallFromToSameNumber", false);
    CapiMaxBDataChannel = ini.readInteger(section, "CapiMaxBDataChannel", 2);
    RufUseScrollLock = ini.readBool(section, "RufUseScrollLock", true);
    RufUsePopup = ini.readBool(section, "RufUsePopup", true);
    StartJournal = ini.readBool(section, "StartJournal", true);
    ParkCode = ini.readString(section, "ParkCode", "1");
    NationalPrefix = ini.readString(section, "NationalPrefix", "0");
    InternationalPrefix = ini.readString(section, "InternationalPrefix", "00");
    // The flag reflects whether any autostart entry exists, not whether it names this program.
    Autostart = !IsBlank(Autostart::value());
}

bool TEinstellungenAllgemein::Save()
{
    IniFile ini(FileName);
    ini.writeBool(section, "CapiInitAfterConnect", CapiInitAfterConnect);
    ini.writeBool(section, "CapiCreateLogFile", CapiCreateLogFile);
    ini.writeBool(section, "CapiUsePolling", CapiUsePolling);
    ini.writeBool(section, "CapiNoAlert", CapiNoAlert);
    ini.writeBool(section, "CapiForceSoftDTMF", CapiForceSoftDTMF);
    ini.writeBool(section, "CapiIgnoreCallFromToSameNumber", CapiIgnoreCallFromToSameNumber);
    ini.writeInteger(section, "CapiMaxBDataChannel", CapiMaxBDataChannel);
    ini.writeBool(section, "RufUseScrollLock", RufUseScrollLock);
    ini.writeBool(section, "RufUsePopup", RufUsePopup);
    ini.writeBool(section, "StartJournal", StartJournal);
    ini.writeString(section, "ParkCode", ParkCode);
    ini.writeString(section, "NationalPrefix", NationalPrefix);
    ini.writeString(section, "InternationalPrefix", InternationalPrefix);
    // The return value reports only whether the INI file was written, not the outcome of the
    // autostart change below.
    const bool written = ini.save();

    // An entry that exists stays as it is, even when it starts another program.
    const bool present = !IsBlank(Autostart::value());
    // The entry uses ProgramPath, so it names the running program or the path given to
    // setProgramPath.
    if (Autostart && !present) Autostart::write(ABConsts::ProgramPath());
    else if (!Autostart && present) Autostart::remove();
    return written;
}
