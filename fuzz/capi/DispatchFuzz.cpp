// Any bytes as messages from the line: each is copied, bounded, decoded and dispatched as a fetched
// message would be, with or without handlers, and answered. Nothing may read past what arrived.
//
// Input: one byte choosing which handlers are assigned, then frames of a 2-byte little-endian size
// and that many bytes (fewer at the end), each delivered as one message of exactly that size.
#include "capi/Capi20Ext.h"
#include "platform/Dialogs.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

class SilentDialogs final : public Dialogs {
public:
    Button ask(const QString&, const QString&, const Buttons&, Icon) override { return Button::OK; }
    std::optional<QString> input(const QString&, const QString&, const QString&) override { return {}; }
    void info(const QString&) override {}
    Button error(const QString&, const Buttons&) override { return Button::OK; }
    std::optional<QString> chooseFile(const QString&, const QString&, const QString&) override { return {}; }
    std::optional<QString> chooseSaveFile(const QString&, const QString&, const QString&) override
    {
        return {};
    }
    std::optional<QString> chooseFolder(const QString&, const QString&) override { return {}; }
};

// Handlers that touch everything a call window reads, and answer as it does.
void assignHandlers(TCapi20Ext& capi, uint8_t mask)
{
    if (mask & 0x01)
        capi.OnConnectInd = [](TCapi20Ext* c, const TMsgConnectIndNew& m) {
            if (m.BC.size() + m.CallingPartyNumber.size() > 100000) std::abort();
            c->ConnectResp(0, 1, 1, 0, m);
        };
    if (mask & 0x02) capi.OnConnectB3Ind = [](TCapi20Ext* c, PMsgConnectB3Ind m) { c->ConnectB3Resp(0, m); };
    if (mask & 0x04)
        capi.OnDataB3Ind = [](TCapi20Ext* c, PMsgDataB3Ind m) {
            unsigned sum = 0;
            for (int i = 0; i < m->DataLength; ++i) sum += m->Data()[i];
            c->DataB3Rsp(m->DataHandle, quint16(m->Header.MsgNumber + (sum & 1)));
        };
    if (mask & 0x08) capi.OnDisconnectInd = [](TCapi20Ext* c, PMsgDisconnectInd m) { c->DisconnectRsp(m); };
    if (mask & 0x10)
        capi.OnFacilityInd = [](TCapi20Ext* c, PMSGFacilityInd m) {
            if (CapiStructAt(&m->Header, 14).size() > m->Header.Length) std::abort();
            c->FacilityRsp(m);
        };
    if (mask & 0x20)
        capi.OnConnectB3ActiveInd = [](TCapi20Ext* c, PMsgConnectB3ActiveInd) {
            c->FacilityReq(1, QByteArray("\x01\x00\x28\x00\x28\x00\x00", 7));
        };
    if (mask & 0x40) capi.OnFacilityConf = [](TCapi20Ext*, const TMSGFacilityConfNew&) {};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SilentDialogs dialogs;
    static const bool once = [] {
        Dialogs::setInstance(&dialogs);
        TCapi20Temp::setLibraryName(QStringLiteral("/nonexistent/libcapi20.so.3"));
        return true;
    }();
    (void)once;
    if (size < 1) return 0;

    TCapi20Ext capi;
    capi.RaiseError = false;
    capi.setLogFile(QStringLiteral("/dev/null"));
    assignHandlers(capi, data[0]);
    // Every message, whatever its command, also goes through the trace and both struct decoders.
    capi.OnGetMessage = [&capi](TCapi20Temp*, PCapiMsg msg) {
        capi.WriteTrace(QStringLiteral("Get"), 0, msg);
        if (capi.DecodeConnectInd(msg).AdditionalInfo.size() > 0x10000) std::abort();
        if (DecodeFacilityConf(msg).FacilityConfirmationParameter.size() > 0x10000) std::abort();
    };
    size_t at = 1;
    while (at + 2 <= size) {
        const size_t declared = size_t(data[at]) | size_t(data[at + 1]) << 8;
        at += 2;
        const size_t length = std::min(declared, size - at);
        // An allocation of exactly the message, so that a read behind it is caught.
        std::vector<uint8_t> message(data + at, data + at + length);
        capi.DeliverMessage(message.data(), message.size());
        at += length;
    }
    return 0;
}
