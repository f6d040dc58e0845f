#pragma once
// What the call-connection tests share: a server double that records what the connections ask of it,
// a sound player double, and a fixture with a simulated line, a fresh installation tree, groups in the
// registry and connections whose ring delay the test ticks itself.
#include "IsdnSimFixture.h"
#include "call/Connection.h"
#include "call/ConnectionHost.h"
#include "config/MSNGruppen.h"
#include "platform/SystemSound.h"

#include <QDateTime>
#include <QMap>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

class RecordingHost final : public ConnectionHost {
public:
    QList<TfrmConnection*> connections;
    QStringList events; // "exchange Rufwart Foreground Büro", "tray", "journal", "mail a@b attach", ...
    QByteArray soundOutput;
    TfrmConnection* monitored = nullptr;

    QList<TfrmConnection*> Connections() const override { return connections; }
    void RefreshTray() override;
    void SendExchangeMessage(const QString& target, const QString& command, const QString& group) override;
    void StartJournal() override;
    void SendMailNotice(const QString& mailTo, const TNachricht& message, bool attach) override;
    void SetMonitoring(TfrmConnection* connection) override;
    void WriteSoundOutput(const QByteArray& samples) override { soundOutput += samples; }
    QStringList eventsStartingWith(const QString& prefix) const;
};

class RecordingSound final : public SystemSound {
public:
    RecordingSound() { SystemSound::setInstance(this); }
    ~RecordingSound() override { SystemSound::setInstance(nullptr); }
    void playAsync(const QString& file) override { played << file; }
    QStringList played;
};

// Random samples for a caller to say.
std::vector<qint16> noise(int count, quint32 seed);
// What the network hears of samples the connection sends: our encoder, the line's decoder.
std::vector<qint16> heardOnLine(const std::vector<qint16>& samples, int law);
// What the connection records of samples the caller says: the line's encoder, our decoder.
std::vector<qint16> recordedFromLine(const std::vector<qint16>& samples, int law);
// What the caller hears of microphone bytes (unsigned 8-bit): (b - 128) * 256 through the line's law.
std::vector<qint16> heardOfMicrophone(const QByteArray& bytes, int law = 1);
// What the loudspeaker of a monitored call gets of samples the caller says: recorded, then unsigned
// 8-bit as (sample + 0x8000) >> 8.
QByteArray speakerOf(const std::vector<qint16>& said, int law = 1);
// A tone of the given length and pitch, 8 kHz mono 16-bit.
std::vector<qint16> tone(int samples, double hertz, double amplitude = 8000);
bool writeWave(const QString& path, const std::vector<qint16>& samples);
std::vector<qint16> readWave(const QString& path);

class CallLine : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    enum class Pace {
        Free,     // line time runs on whatever the connections do
        Lockstep, // line time stands still while a connection has an indication unanswered
    };
    // Starts the simulator (speed 10 unless told otherwise) with further options.
    void startLine(const QStringList& arguments = {}, Pace pace = Pace::Free);
    // A group with the three greetings of the test, answering the MSNs.
    TMSN group(const QString& name, const QStringList& msns) const;
    void saveGroups(const QList<TMSN>& groups);
    // The general settings file with a change applied.
    void changeSettings(const std::function<void(class TEinstellungenAllgemein&)>& change);
    // Registered and listening connections, with the ring delay left to the test.
    void createConnections(int count);
    TfrmConnection& connection(int index) { return *connections[size_t(index)]; }
    // The connection holding a call, or null.
    TfrmConnection* ringing();
    // Ticks the ring delay until the answer has gone out; the number of ticks it took.
    int tickUntilAnswered(TfrmConnection& connection);
    int placeCall(const QString& plan);
    // Runs the event loop until a transcript line matches; the line, or nullopt after the time limit.
    std::optional<capictl::TranscriptLine> waitForLine(const std::function<bool(const capictl::TranscriptLine&)>& match,
                                                       int milliseconds = 20000);
    // The count-th line (from 1) that matches.
    std::optional<capictl::TranscriptLine> waitForLine(const std::function<bool(const capictl::TranscriptLine&)>& match,
                                                       int milliseconds, int count);
    // A line of this name sent by the connection's application.
    std::optional<capictl::TranscriptLine> waitForLine(const QString& name, const TfrmConnection& from,
                                                       int milliseconds = 20000);
    bool seen(const QString& name, const TfrmConnection& from);
    // How many lines of this name the connection's application has sent so far.
    int count(const QString& name, const TfrmConnection& from);
    // Waits until the connection has handled everything the line sent up to this line time.
    bool waitForLineTime(const TfrmConnection& connection, qint64 lineMs);
    // Waits until the connection has nothing left to send: queue empty, every block confirmed.
    bool waitUntilQuiet(const TfrmConnection& connection);
    // Waits for the call's END line and for every connection to be idle again.
    bool waitForEnd(int call);
    // The messages of a group, loaded.
    std::vector<std::unique_ptr<TNachricht>> messages(const QString& group) const;
    QStringList errorLogLines() const;
    // Gives every remote-inquiry prompt of the group a short tone file of its own; returns the
    // samples by prompt name.
    QMap<QString, std::vector<qint16>> addPrompts(TMSN& group);
    // Writes a short tone for each time-announcement file the time stamp of when names; the samples
    // of the nine in queue order.
    std::vector<qint16> writeTimeStamp(const QDateTime& when);
    // A recorded message in the group with its own tone as recording; its samples.
    std::vector<qint16> storeMessage(const QString& group, const QDateTime& when, bool isNew, double hertz);

    isdnsim::IsdnSimFixture sim;
    RecordingHost host;
    RecordingSound sound;
    QString install; // with "/"
    QString greetingMain, greetingBeep, greetingEnd, ringFile;
    std::vector<qint16> mainSamples, beepSamples, endSamples;
    std::vector<std::unique_ptr<TfrmConnection>> connections;
};
