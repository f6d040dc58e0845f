/*
 * Test fixture for calls through an ISDN simulator. SetUp builds a fresh install with greeting
 * waves and settings, startLine starts the simulator, and createConnections opens TfrmConnection
 * objects registered with a RecordingHost. The wait helpers poll the simulator's transcript of
 * CAPI messages, telling connections apart by application id, and RecordingHost logs each host
 * callback as a line of text so tests can check the order. The audio helpers model what the line
 * hears from samples or 8-bit microphone bytes under A-law or µ-law, and what is recorded from it.
 * TearDown unregisters connections before destroying them and stops the simulator last.
 */
#include "CallLine.h"

#include "LineCodec.h"
#include "audio/Alawwav.h"
#include "call/TimeStamp.h"
#include "platform/Clock.h"
#include "platform/TextCodec.h"
#include "config/ABConsts.h"
#include "config/EinstellungenTypes.h"
#include "store/abNachricht.h"
#include "support/TestEnvironment.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cmath>

void RecordingHost::RefreshTray()
{
    events << QStringLiteral("tray");
}

void RecordingHost::SendExchangeMessage(const QString& target, const QString& command, const QString& group)
{
    events << QStringLiteral("exchange %1 %2 %3").arg(target, command, group);
}

void RecordingHost::StartJournal()
{
    events << QStringLiteral("journal");
}

void RecordingHost::SendMailNotice(const QString& mailTo, const TNachricht& message, bool attach)
{
    events << QStringLiteral("mail %1 %2%3").arg(mailTo, message.MsgFile, attach ? " attach" : "");
}

void RecordingHost::SetMonitoring(TfrmConnection* connection)
{
    // Logs the index in connections, which is -1 for an unregistered connection. It then tells
    // each registered connection whether it is now the monitored one.
    events << QStringLiteral("monitor %1").arg(connections.indexOf(connection));
    monitored = connection;
    for (TfrmConnection* c : connections) c->MonitoringChanged(c == connection);
}

QStringList RecordingHost::eventsStartingWith(const QString& prefix) const
{
    QStringList result;
    for (const QString& e : events)
        if (e.startsWith(prefix)) result << e;
    return result;
}

std::vector<qint16> noise(int count, quint32 seed)
{
    QRandomGenerator random(seed);
    std::vector<qint16> samples(static_cast<size_t>(count));
    // Uniform in [-12000, 12000); the same seed repeats the sequence.
    for (qint16& s : samples) s = qint16(random.bounded(-12000, 12000));
    return samples;
}

// Encodes with the program's encoder and decodes with capictl's, the path from the program's audio
// to what the other side hears.
std::vector<qint16> heardOnLine(const std::vector<qint16>& samples, int law)
{
    std::vector<qint16> result;
    result.reserve(samples.size());
    for (qint16 s : samples)
        result.push_back(law == SampleLawULaw ? capictl::decodeSample(capictl::Law::ULaw, LinearToULaw(s))
                                              : capictl::decodeSample(capictl::Law::ALaw, LinearToALaw(s)));
    return result;
}

// The reverse path: capictl encodes what the caller says, and the program's decoder turns it into
// what gets recorded.
std::vector<qint16> recordedFromLine(const std::vector<qint16>& samples, int law)
{
    std::vector<qint16> result;
    result.reserve(samples.size());
    for (qint16 s : samples)
        result.push_back(law == SampleLawULaw ? ULawToLinear(capictl::encodeSample(capictl::Law::ULaw, s))
                                              : ALawToLinear(capictl::encodeSample(capictl::Law::ALaw, s)));
    return result;
}

std::vector<qint16> heardOfMicrophone(const QByteArray& bytes, int law)
{
    std::vector<qint16> samples;
    // Unsigned 8-bit samples become signed 16-bit ones: 0 becomes -32768, 128 becomes 0 and 255
    // becomes 32512.
    for (const char b : bytes) samples.push_back(qint16((int(quint8(b)) - 128) * 256));
    return heardOnLine(samples, law);
}

QByteArray speakerOf(const std::vector<qint16>& said, int law)
{
    QByteArray bytes;
    // Back to unsigned 8-bit by adding 0x8000 and keeping the high byte: -32768 gives 0, 0 gives
    // 128 and 32767 gives 255.
    for (const qint16 s : recordedFromLine(said, law)) bytes.append(char(quint8((int(s) + 0x8000) >> 8)));
    return bytes;
}

std::vector<qint16> tone(int samples, double hertz, double amplitude)
{
    std::vector<qint16> result(static_cast<size_t>(samples));
    for (int i = 0; i < samples; ++i)
        result[size_t(i)] = qint16(std::lround(amplitude * std::sin(2 * M_PI * hertz * i / 8000.0)));
    return result;
}

bool writeWave(const QString& path, const std::vector<qint16>& samples)
{
    try {
        TWave wave(path, TWave::WriteFile);
        for (size_t done = 0; done < samples.size();) {
            // Writes in chunks of at most WaveBufferSamples, with the last one shorter, setting
            // the count before each write.
            const int count = int(std::min<size_t>(WaveBufferSamples, samples.size() - done));
            std::copy_n(samples.begin() + qsizetype(done), count, wave.samples());
            wave.setSampleCount(count);
            wave.WriteSamples();
            done += size_t(count);
        }
        return true;
    } catch (const EWaveError&) {
        return false;
    }
}

std::vector<qint16> readWave(const QString& path)
{
    std::vector<qint16> result;
    try {
        TWave wave(path, TWave::ReadFileOrResource);
        // ReadSamples returns 0 at the end; an error ends the loop and keeps what was read so far.
        while (const int count = wave.ReadSamples(WaveBufferSamples))
            result.insert(result.end(), wave.samples(), wave.samples() + count);
    } catch (const EWaveError&) {
    }
    return result;
}

void CallLine::SetUp()
{
    install = TestEnvironment::freshInstallDir();
    ABConsts::setProgramPath(install + ABConsts::ServerProgramFile);
    TCapi20Temp::setLibraryName({}); // the installed libcapi20, pointed at the simulator
    QDir().mkpath(install + "Ansagen");
    QDir().mkpath(install + "ZeitInfo");
    // Lengths that are no multiple of a block: the seams between files must not leave gaps.
    mainSamples = tone(8000 + 300, 440);
    beepSamples = tone(1600 + 77, 1000);
    endSamples = tone(4000 + 5, 600);
    greetingMain = install + "Ansagen/Haupt.wav";
    greetingBeep = install + "Ansagen/Piep.wav";
    greetingEnd = install + "Ansagen/Ende.wav";
    ringFile = install + "Ansagen/klingeln.wav";
    ASSERT_TRUE(writeWave(greetingMain, mainSamples));
    ASSERT_TRUE(writeWave(greetingBeep, beepSamples));
    ASSERT_TRUE(writeWave(greetingEnd, endSamples));
    ASSERT_TRUE(writeWave(ringFile, tone(800, 700)));
    // Popups are off and CAPI logging is on for every test; tests change more through
    // changeSettings.
    changeSettings([](TEinstellungenAllgemein& s) {
        s.RufUsePopup = false;
        s.CapiCreateLogFile = true;
    });
}

void CallLine::TearDown()
{
    // Each connection leaves the host's list before it goes, as the server does it: a call it still
    // holds ends in its destructor and tells the host, which must not reach the ones already gone.
    while (!connections.empty()) {
        host.connections.removeOne(connections.back().get());
        connections.pop_back(); // releases the application before the line goes
    }
    host.connections.clear();
    sim.stop();
}

void CallLine::startLine(const QStringList& arguments, Pace pace)
{
    isdnsim::IsdnSimFixture::Options options;
    options.arguments = arguments;
    options.lockstep = pace == Pace::Lockstep;
    ASSERT_TRUE(sim.start(options)) << qPrintable(sim.errorString());
}

TMSN CallLine::group(const QString& name, const QStringList& msns) const
{
    TMSN g;
    g.Name = name;
    g.MSN = msns;
    // Each group gets the three greeting files written in SetUp, under their role names.
    g.Ansagetexte = {{"Hauptansage", greetingMain}, {"Piepton", greetingBeep}, {"Endansage", greetingEnd}};
    return g;
}

void CallLine::saveGroups(const QList<TMSN>& groups)
{
    TMSNGruppen list;
    list.Gruppen = groups;
    ASSERT_TRUE(list.SaveGroups());
}

void CallLine::changeSettings(const std::function<void(TEinstellungenAllgemein&)>& change)
{
    TEinstellungenAllgemein settings(ABConsts::GeneralSettingsPath());
    change(settings);
    ASSERT_TRUE(settings.Save());
}

void CallLine::createConnections(int count)
{
    for (int i = 0; i < count; ++i) {
        connections.push_back(std::make_unique<TfrmConnection>(host, QStringLiteral("Rufwart %1").arg(i + 1)));
        // A one-hour interval (3600 × 1000 ms) keeps the ring tick out of the test's way.
        connections.back()->setRingTickInterval(3600 * 1000);
        host.connections << connections.back().get();
    }
    // Waits up to 20 s for each connection to reach Listening, so no call is placed before all are
    // ready.
    for (auto& c : connections)
        ASSERT_TRUE(waitUntil([&] { return c->Capi.GetConnectionState().testFlag(TCapiConnState::Listening); },
                              20000));
}

TfrmConnection* CallLine::ringing()
{
    for (auto& c : connections)
        if (c->HasCall()) return c.get();
    return nullptr;
}

int CallLine::tickUntilAnswered(TfrmConnection& connection)
{
    // Every tick of the countdown restarts the timer; the tick that answers does not.
    int ticks = 0;
    // Stops after 1000 ticks, so a countdown that never answers cannot loop forever.
    while (connection.HasCall() && ticks < 1000) {
        connection.tmrAnrufAnnahmeTimer();
        ++ticks;
        // An inactive timer after a tick means that tick answered the call.
        if (!connection.tmrAnrufAnnahme.isActive()) break;
    }
    return ticks;
}

int CallLine::placeCall(const QString& plan)
{
    return sim.placeCall(plan);
}

// Polls the transcript until a line matches, returning the first match, or nothing on timeout.
std::optional<capictl::TranscriptLine>
CallLine::waitForLine(const std::function<bool(const capictl::TranscriptLine&)>& match, int milliseconds)
{
    std::optional<capictl::TranscriptLine> found;
    waitUntil(
        [&] {
            for (const auto& line : sim.lines())
                if (match(line)) {
                    found = line;
                    return true;
                }
            return false;
        },
        milliseconds);
    return found;
}

// Returns the count-th matching line, counting from the start of the transcript on each poll; a
// count of 1 behaves like the first overload.
std::optional<capictl::TranscriptLine>
CallLine::waitForLine(const std::function<bool(const capictl::TranscriptLine&)>& match, int milliseconds, int count)
{
    std::optional<capictl::TranscriptLine> found;
    waitUntil(
        [&] {
            int matches = 0;
            for (const auto& line : sim.lines())
                if (match(line) && ++matches == count) {
                    found = line;
                    return true;
                }
            return false;
        },
        milliseconds);
    return found;
}

// Matches on both the message name and the connection's application id, so each connection's
// traffic is told apart.
std::optional<capictl::TranscriptLine> CallLine::waitForLine(const QString& name, const TfrmConnection& from,
                                                             int milliseconds)
{
    const int appl = int(from.Capi.ApplId());
    return waitForLine([&](const capictl::TranscriptLine& l) { return l.name == name && l.appl == appl; },
                       milliseconds);
}

bool CallLine::seen(const QString& name, const TfrmConnection& from)
{
    for (const auto& line : sim.lines())
        if (line.name == name && line.appl == int(from.Capi.ApplId())) return true;
    return false;
}

int CallLine::count(const QString& name, const TfrmConnection& from)
{
    int found = 0;
    for (const auto& line : sim.lines())
        if (line.name == name && line.appl == int(from.Capi.ApplId())) ++found;
    return found;
}

bool CallLine::waitForLineTime(const TfrmConnection& connection, qint64 lineMs)
{
    // The first block the line sent at or after that time; once it is answered, all before it were
    // handled too, since blocks are handled in order.
    const int appl = int(connection.Capi.ApplId());
    return waitUntil(
        [&] {
            // A call that has ended counts as done, so the wait does not run out after a hang-up.
            if (!connection.HasCall()) return true;
            QString number;
            for (const auto& line : sim.lines()) {
                if (line.appl != appl) continue;
                // Transcript times are in microseconds and lineMs is in milliseconds: 1500 ms
                // matches the first DATA_B3_IND at or after 1 500 000 µs.
                if (number.isEmpty() && line.name == "DATA_B3_IND" && line.us >= lineMs * 1000) number = line.value("num");
                // The DATA_B3_RESP with the same num acknowledges that block.
                if (!number.isEmpty() && line.name == "DATA_B3_RESP" && line.value("num") == number) return true;
            }
            return false;
        },
        20000);
}

bool CallLine::waitUntilQuiet(const TfrmConnection& connection)
{
    return waitUntil(
        [&] {
            // Quiet means nothing is queued, no wave is open and every data buffer is free.
            if (!connection.PlayList.isEmpty() || connection.PlayWave) return false;
            for (const auto& buffer : connection.DataBuffers)
                if (buffer.BusyLength != 0) return false;
            return true;
        },
        20000);
}

bool CallLine::waitForEnd(int call)
{
    const QString number = QString::number(call);
    // The simulator must first report the call's END, and then every connection must have dropped
    // it.
    if (!waitForLine([&](const capictl::TranscriptLine& l) { return l.name == "END" && l.value("call") == number; },
                     30000))
        return false;
    return waitUntil(
        [&] {
            for (auto& c : connections)
                if (c->HasCall()) return false;
            return true;
        },
        20000);
}

std::vector<std::unique_ptr<TNachricht>> CallLine::messages(const QString& group) const
{
    std::vector<std::unique_ptr<TNachricht>> result;
    // This object only lists the file names; each message is loaded into its own object.
    TNachricht lister(install);
    for (const QString& name : lister.ListMessageFiles(group)) {
        auto message = std::make_unique<TNachricht>(install);
        // Messages that fail to load are skipped silently.
        if (message->LoadFromGroup(group, name)) result.push_back(std::move(message));
    }
    return result;
}

QStringList CallLine::errorLogLines() const
{
    QFile file(ABConsts::ErrorLog());
    if (!file.open(QIODevice::ReadOnly)) return {};
    // The error log has CRLF lines in the program's text encoding; empty lines are dropped.
    return TextCodec::decode(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

QMap<QString, std::vector<qint16>> CallLine::addPrompts(TMSN& g)
{
    // The prompt names as the group's greeting list holds them, with backslash-separated menu
    // paths.
    static const char* const names[] = {
        "Fernabfrage\\Ansage Hauptmenü",
        "Fernabfrage\\Nachrichtenmenü\\Ansage Nachrichtenmenü",
        "Fernabfrage\\Nachrichtenmenü\\keine weiteren Nachrichten",
        "Fernabfrage\\Nachrichtenmenü\\Nachrichten gelöscht",
        "Fernabfrage\\Config-Menü\\Ansage Config-Menü",
        "Fernabfrage\\Config-Menü\\Ansagen-Aufnahme",
        "Fernabfrage\\Config-Menü\\Code ändern\\neuen Code eingeben",
        "Fernabfrage\\Config-Menü\\Code ändern\\neuen Code eingeben 2",
        "Fernabfrage\\Config-Menü\\Code ändern\\neuer Code akzeptiert",
        "Fernabfrage\\Config-Menü\\Code ändern\\neuer Code abgelehnt",
        "Fernabfrage\\Config-Menü\\Deaktivierung",
        "Fernabfrage\\Config-Menü\\Aktivierung",
        "Fernabfrage\\Config-Menü\\nur Ansage",
        "Fernabfrage\\Config-Menü\\nur Ansage aus",
    };
    QMap<QString, std::vector<qint16>> prompts;
    int n = 0;
    for (const char* name : names) {
        ++n;
        const QString file = install + QStringLiteral("Ansagen/prompt%1.wav").arg(n);
        // Each prompt gets its own length and pitch so tests can tell them apart in what is heard;
        // prompt 1 is 713 samples at 337 Hz.
        const std::vector<qint16> samples = tone(700 + 13 * n, 300 + 37 * n);
        EXPECT_TRUE(writeWave(file, samples));
        g.Ansagetexte.append({QString::fromUtf8(name), file});
        prompts.insert(QString::fromUtf8(name), samples);
    }
    // The beep is added so tests can look it up along with the prompts.
    prompts.insert("Piepton", beepSamples);
    return prompts;
}

std::vector<qint16> CallLine::writeTimeStamp(const QDateTime& when)
{
    QStringList files;
    // AppendTimeStamp chooses the file names; a distinct tone is written to each file not yet
    // present, and the stored samples are concatenated.
    AppendTimeStamp(files, when);
    std::vector<qint16> all;
    for (const QString& file : files) {
        // The length (300 to 499 samples) and pitch (200 to 1699 Hz) come from hashes of the name,
        // so files differ but stay stable within a run.
        const std::vector<qint16> samples = tone(300 + int(qHash(QFileInfo(file).fileName()) % 200),
                                                 200 + double(qHash(file) % 1500));
        if (!QFileInfo::exists(file)) {
            EXPECT_TRUE(writeWave(file, samples));
        }
        // Reads back what is stored, so an existing file's content counts rather than the tone
        // just computed.
        const std::vector<qint16> stored = readWave(file);
        all.insert(all.end(), stored.begin(), stored.end());
    }
    return all;
}

std::vector<qint16> CallLine::storeMessage(const QString& group, const QDateTime& when, bool isNew, double hertz)
{
    // The clock is fixed for the recording and saving, then returned to system time, so the
    // message carries the given time.
    Clock::set(when);
    TNachricht message(install);
    message.Nummer = "0301234";
    message.Leitung = group;
    message.StartRecording();
    message.Neu = isNew;
    EXPECT_TRUE(message.SaveInGroup(group));
    // The length is 2000 + hertz samples, 2440 at 440 Hz, so messages differ in length as well as
    // in pitch.
    const std::vector<qint16> samples = tone(2000 + int(hertz), hertz);
    EXPECT_TRUE(writeWave(message.WavFile, samples));
    EXPECT_TRUE(message.Save());
    Clock::useSystemTime();
    return samples;
}
