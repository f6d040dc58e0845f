// The playback queue: greeting files and command tokens turned into B-channel blocks, paced by the
// confirmations, and the recording of what the caller says.
#include "audio/Alawwav.h"
#include "call/Connection.h"
#include "call/ConnectionHost.h"
#include "config/ABConsts.h"
#include "config/MSNGruppen.h"
#include "config/Tools.h"
#include "store/abNachricht.h"

#include <algorithm>

QString TfrmConnection::callerName() const
{
    return Nachricht ? Nachricht->Anrufer : QString();
}

QString TfrmConnection::greeting(const QString& name, const QString& caller) const
{
    return MSNGruppe ? MSNGruppe->FindGreeting(caller, name) : QString();
}

int TfrmConnection::FillBlock(int buffer)
{
    const int law = Nachricht ? Nachricht->SampleLaw : SampleLawALaw;
    auto* bytes = reinterpret_cast<quint8*>(DataBuffers[size_t(buffer)].Data.data());
    const int capacity = int(Capi.maxBDataLen);
    while (!PlayList.isEmpty()) {
        const QString head = PlayList.first();
        if (head.isEmpty()) { // a greeting that is not configured
            PlayList.removeFirst();
            continue;
        }
        if (head.startsWith('[')) {
            if (head == PlayToken::Close)
                PlayWave.reset();
            else if (head == PlayToken::AufnahmeEnde) {
                RecWave.reset();
                finishGreetingRecording(true);
            }
            else
                return 0; // the pump executes it
            PlayList.removeFirst();
            continue;
        }
        // A call whose bearer has no known conversion hears nothing rather than noise.
        if (law != SampleLawULaw && law != SampleLawALaw) {
            PlayWave.reset();
            PlayList.removeFirst();
            continue;
        }
        if (!PlayWave) {
            try {
                PlayWave = std::make_unique<TWave>(head, TWave::ReadFileOrResource);
            } catch (const EWaveError&) {
                PlayWave.reset();
            }
            if (!PlayWave || !PlayWave->IsOpen()) {
                PlayWave.reset();
                PlayList.removeFirst();
                continue;
            }
        }
        int count = 0;
        try {
            count = PlayWave->ReadSamples(capacity);
        } catch (const EWaveError&) {
            count = 0;
        }
        if (count > 0) {
            if (law == SampleLawULaw)
                SamplesToULawBlock(*PlayWave, bytes, count);
            else
                SamplesToALawBlock(*PlayWave, bytes, count);
            return count;
        }
        PlayWave.reset(); // the file is played out
        PlayList.removeFirst();
    }
    return 0;
}

void TfrmConnection::sendBlock(int buffer, int length)
{
    DataBuffer& target = DataBuffers[size_t(buffer)];
    const int result = Capi.DataB3Req(quint16(length), target.Data.constData(), quint16(buffer));
    if (result == 0)
        target.BusyLength = length;
    else
        logError(QStringLiteral("Capi: Fehler bei DataB3Req (%1)").arg(CapiErrorText(result, false)));
}

void TfrmConnection::Pump()
{
    for (int index = 0; index < int(DataBuffers.size()); ++index) {
        if (DataBuffers[size_t(index)].BusyLength != 0) continue;
        while (true) {
            const int length = FillBlock(index);
            if (length != 0) {
                sendBlock(index, length);
                break;
            }
            if (PlayList.isEmpty()) return;
            // Clearing while blocks are still on their way would cut off the end of what the caller
            // is to hear (the beep, the end announcement): the last confirmation runs the pump again.
            if (isHangupToken(PlayList.first()) && blocksInFlight()) return;
            const QString token = PlayList.takeFirst();
            executeToken(token);
            if (DataBuffers.empty()) return; // a hang-up released the application
        }
    }
}

bool TfrmConnection::isHangupToken(const QString& entry)
{
    return entry == PlayToken::AuflegenSave || entry == PlayToken::AuflegenNoSave;
}

bool TfrmConnection::blocksInFlight() const
{
    return std::any_of(DataBuffers.begin(), DataBuffers.end(), [](const DataBuffer& b) { return b.BusyLength != 0; });
}

bool TfrmConnection::executeToken(const QString& token)
{
    if (token == PlayToken::Aufnahme) {
        startRecordingToken();
        return true;
    }
    if (isHangupToken(token)) {
        m_clearing = true;
        if (Capi.GetConnectionState().testFlag(TCapiConnState::DConnect)) Capi.DisconnectReq();
        return true;
    }
    return false;
}

void TfrmConnection::startRecordingToken()
{
    if (!Nachricht) return;
    State.setAufnahme(true);
    RecWave.reset();
    // A greeting recorded by phone goes beside the greeting and replaces it only when complete.
    const bool greeting = !m_greetingTarget.isEmpty();
    const QString file = greeting ? greetingRecordingFile() : Nachricht->WavFile;
    // Held before anything is written: the other line's inquiry and the journal leave it alone.
    if (!greeting && !m_owner.Hold(file)) logError(QStringLiteral("Aufnahme %1 nicht gesperrt").arg(file));
    try {
        RecWave = std::make_unique<TWave>(file, TWave::WriteFile);
    } catch (const EWaveError&) {
        RecWave.reset(); // the call goes on; the message is kept without sound
    }
    if (greeting) m_greetingStarted = RecWave != nullptr;
    Nachricht->StartRecording();
    // Stored as recorded from the start: a message whose call a crash cuts short is still found.
    if (m_greetingTarget.isEmpty()) Nachricht->Save();
    State.setSprechenEnabled(true);
    if (!Monitoring && Teilnehmer && Teilnehmer->Mithoeren) m_host.SetMonitoring(this);
}

void TfrmConnection::RecordBlock(const quint8* data, int length)
{
    const int count = Min(length, WaveBufferSamples);
    const int law = Nachricht ? Nachricht->SampleLaw : SampleLawALaw;
    if (RecWave && count > 0 && (law == SampleLawULaw || law == SampleLawALaw)) {
        if (law == SampleLawULaw)
            ULawBlockToSamples(*RecWave, data, count);
        else
            ALawBlockToSamples(*RecWave, data, count);
        try {
            RecWave->WriteSamples();
        } catch (const EWaveError&) {
            // A full disk costs the rest of the recording, never the call.
        }
    }
    if (Monitoring && count > 0) {
        QByteArray speaker(count, '\0');
        for (int i = 0; i < count; ++i) {
            qint16 sample = 0;
            if (law == SampleLawULaw) sample = ULawToLinear(data[i]);
            if (law == SampleLawALaw) sample = ALawToLinear(data[i]);
            speaker[i] = char(quint8((int(sample) + 0x8000) >> 8));
        }
        m_host.WriteSoundOutput(speaker);
    }
}
