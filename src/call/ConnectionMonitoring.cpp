// The window's buttons for the person at the PC: parking, listening in and speaking to the caller.
#include "audio/Alawwav.h"
#include "call/Connection.h"
#include "call/ConnectionHost.h"
#include "config/ABConsts.h"
#include "config/EinstellungenTypes.h"
#include "config/Tools.h"
#include "store/abNachricht.h"

#include <algorithm>

void TfrmConnection::btParkenClick()
{
    if (!Capi.SupportedServices().testFlag(TCapiSuppService::ssTerminalPortability)) return;
    // Supplementary service "suspend" with the park code as call identity.
    const QByteArray identity = Einstellungen->ParkCode.toLatin1().left(8);
    QByteArray parameter("\x04\x00", 2);
    parameter.append(char(identity.size() + 1)).append(char(identity.size())).append(identity);
    Capi.FacilityReq(3, parameter);
}

void TfrmConnection::MonitoringChanged(bool hasSoundCard)
{
    Monitoring = hasSoundCard;
    State.setCaptions(hasSoundCard ? QStringLiteral("&Hören an") : QStringLiteral("&Hören aus"),
                      hasSoundCard && SpeakTag == 1 ? QStringLiteral("&Sprechen an")
                                                    : QStringLiteral("&Sprechen aus"));
}

void TfrmConnection::btMithoerenClick()
{
    m_host.SetMonitoring(Monitoring ? nullptr : this);
}

void TfrmConnection::btTelefonModusClick()
{
    if (SpeakTag == 1) {
        SpeakTag = 0;
    } else {
        SpeakTag = 1;
        if (!Monitoring) m_host.SetMonitoring(this);
    }
    MonitoringChanged(Monitoring);
}

void TfrmConnection::SendMicrophone(const quint8* data, int size)
{
    if (SpeakTag != 1 || !Monitoring || size <= 0) return;
    // A clearing waits for the last blocks to be confirmed; the microphone must not keep it waiting.
    if (m_clearing || std::any_of(PlayList.begin(), PlayList.end(), isHangupToken)) return;
    const int law = Nachricht ? Nachricht->SampleLaw : SampleLawALaw;
    for (int index = 0; index < int(DataBuffers.size()); ++index) {
        DataBuffer& buffer = DataBuffers[size_t(index)];
        if (buffer.BusyLength != 0) continue;
        const int count = Min(size, buffer.Data.size());
        for (int i = 0; i < count; ++i) {
            const auto sample = qint16((int(data[i]) - 128) * 256);
            quint8 code = 0;
            if (law == SampleLawULaw) code = LinearToULaw(sample);
            if (law == SampleLawALaw) code = LinearToALaw(sample);
            buffer.Data[i] = char(code);
        }
        sendBlock(index, count);
        return;
    }
    // No free buffer: the block is dropped.
}
