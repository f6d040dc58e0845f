#pragma once
// The CAPI component the call windows use: one operation per message the program sends, the
// decoding of received messages and their dispatch to events with an automatic answer for every
// indication nobody handles, and the record of the one call an instance holds.
#include "capi/capi2032.h"

#include <QByteArray>
#include <QFlags>
#include <QString>
#include <array>
#include <functional>

#pragma pack(push, 1)
// Received messages as the component hands them to the events: the fixed part of each. Structs
// that follow are read with CapiStructAt. A message given to an event is a bounded copy: its
// length word says how many bytes are real, and every fixed field reads safely.
struct TMsgInfoConfBase {
    TCapiMsgHeader Header;
    quint32 PLCI;
    quint16 Info;
};
using TMsgAlertConf = TMsgInfoConfBase;
using TMsgConnectConf = TMsgInfoConfBase;
using TMsgDisconnectConf = TMsgInfoConfBase;
using TMsgInfoConf = TMsgInfoConfBase;
using TMsgSelectBProtocolConf = TMsgInfoConfBase;
struct TMsgListenConf {
    TCapiMsgHeader Header;
    quint32 Controller;
    quint16 Info;
};
struct TMsgB3Conf {
    TCapiMsgHeader Header;
    quint32 NCCI;
    quint16 Info;
};
using TMsgConnectB3Conf = TMsgB3Conf;
using TMsgDisconnectB3Conf = TMsgB3Conf;
using TMsgResetB3Conf = TMsgB3Conf;
struct TMsgDataB3Conf {
    TCapiMsgHeader Header;
    quint32 NCCI;
    quint16 DataHandle;
    quint16 Info;
};
struct TMsgManufacturer {
    TCapiMsgHeader Header;
    quint32 Controller;
    quint32 ManuID; // manufacturer-specific bytes follow up to the message's length
};
using TMsgManufacturerConf = TMsgManufacturer;
using TMsgManufacturerInd = TMsgManufacturer;
struct TMsgConnectActiveInd {
    TCapiMsgHeader Header;
    quint32 PLCI; // connected number, connected subaddress, LLC follow
};
struct TMsgNcciInd {
    TCapiMsgHeader Header;
    quint32 NCCI; // NCPI follows at offset 12
};
using TMsgConnectB3Ind = TMsgNcciInd;
using TMsgConnectB3ActiveInd = TMsgNcciInd;
using TMsgConnectB3T90ActiveInd = TMsgNcciInd;
using TMsgResetB3Ind = TMsgNcciInd;
struct TMsgDisconnectB3Ind {
    TCapiMsgHeader Header;
    quint32 NCCI;
    quint16 Reason_B3; // NCPI follows at offset 14
};
struct TMsgDataB3Ind {
    TCapiMsgHeader Header;
    quint32 NCCI;
    quint32 Data32; // unused on 64-bit systems
    quint16 DataLength;
    quint16 DataHandle;
    quint16 Flags;
    quint64 Data64;
    const quint8* Data() const { return reinterpret_cast<const quint8*>(quintptr(Data64)); }
};
struct TMsgDisconnectInd {
    TCapiMsgHeader Header;
    quint32 PLCI;
    quint16 Reason;
};
struct TMSGFacilityInd {
    TCapiMsgHeader Header;
    quint32 Address;
    quint16 FacilitySelector; // facility indication parameter follows at offset 14
};
struct TMSGInfoInd {
    TCapiMsgHeader Header;
    quint32 PLCI;
    quint16 InfoNumber; // info element follows at offset 14
};
#pragma pack(pop)
static_assert(sizeof(TMsgDataB3Ind) == 30);

using PMsgAlertConf = const TMsgAlertConf*;
using PMsgConnectConf = const TMsgConnectConf*;
using PMsgDisconnectConf = const TMsgDisconnectConf*;
using PMsgInfoConf = const TMsgInfoConf*;
using PMsgSelectBProtocolConf = const TMsgSelectBProtocolConf*;
using PMsgListenConf = const TMsgListenConf*;
using PMsgConnectB3Conf = const TMsgConnectB3Conf*;
using PMsgDisconnectB3Conf = const TMsgDisconnectB3Conf*;
using PMsgResetB3Conf = const TMsgResetB3Conf*;
using PMsgDataB3Conf = const TMsgDataB3Conf*;
using PMsgManufacturerConf = const TMsgManufacturerConf*;
using PMsgManufacturerInd = const TMsgManufacturerInd*;
using PMsgConnectActiveInd = const TMsgConnectActiveInd*;
using PMsgConnectB3Ind = const TMsgConnectB3Ind*;
using PMsgConnectB3ActiveInd = const TMsgConnectB3ActiveInd*;
using PMsgConnectB3T90ActiveInd = const TMsgConnectB3T90ActiveInd*;
using PMsgResetB3Ind = const TMsgResetB3Ind*;
using PMsgDisconnectB3Ind = const TMsgDisconnectB3Ind*;
using PMsgDataB3Ind = const TMsgDataB3Ind*;
using PMsgDisconnectInd = const TMsgDisconnectInd*;
using PMSGFacilityInd = const TMSGFacilityInd*;
using PMSGInfoInd = const TMSGInfoInd*;

// The content of the struct at offset (without its length byte, long form understood), cut at
// the message's length word; offset moves behind it. Empty once the message has ended.
QByteArray CapiStructAt(PCapiMsg msg, int& offset);
inline QByteArray CapiStructAt(PCapiMsg msg, int&& offset)
{
    return CapiStructAt(msg, offset);
}

// The decoded CONNECT_IND, a value that owns its strings.
struct TMsgConnectIndNew {
    TCapiMsgHeader Header{};
    quint32 PLCI = 0;
    quint16 CIPValue = 0;
    QString CalledPartyNumber;  // digits only
    QString CallingPartyNumber; // with the national or international prefix
    QByteArray CalledPartySubaddress;
    QByteArray CallingPartySubaddress;
    QByteArray BC;
    QByteArray LLC;
    QByteArray HLC;
    QByteArray AdditionalInfo;
};

// The decoded FACILITY_CONF.
struct TMSGFacilityConfNew {
    TCapiMsgHeader Header{};
    quint32 Address = 0;
    quint16 Info = 0;
    quint16 FacilitySelector = 0;
    QByteArray FacilityConfirmationParameter;
};
TMSGFacilityConfNew DecodeFacilityConf(PCapiMsg msg);

enum class TCapiConnState : quint8 { Listening = 1, Request = 2, DConnect = 4, BConnect = 8 };
Q_DECLARE_FLAGS(TCapiConnStates, TCapiConnState)
Q_DECLARE_OPERATORS_FOR_FLAGS(TCapiConnStates)

class TCapi20Ext;
template <typename Msg> using TCapiNotifyEvent = std::function<void(TCapi20Ext* Sender, Msg msg)>;
using TConnectIndNotifyEvent = TCapiNotifyEvent<const TMsgConnectIndNew&>;
using TConnectActiveIndNotifyEvent = TCapiNotifyEvent<PMsgConnectActiveInd>;
using TConnectB3IndNotifyEvent = TCapiNotifyEvent<PMsgConnectB3Ind>;
using TConnectB3ActiveIndNotifyEvent = TCapiNotifyEvent<PMsgConnectB3ActiveInd>;
using TConnectB3T90ActiveIndNotifyEvent = TCapiNotifyEvent<PMsgConnectB3T90ActiveInd>;
using TDataB3IndNotifyEvent = TCapiNotifyEvent<PMsgDataB3Ind>;
using TDisconnectB3IndNotifyEvent = TCapiNotifyEvent<PMsgDisconnectB3Ind>;
using TDisconnectIndNotifyEvent = TCapiNotifyEvent<PMsgDisconnectInd>;
using TFacilityIndNotifyEvent = TCapiNotifyEvent<PMSGFacilityInd>;
using TInfoIndNotifyEvent = TCapiNotifyEvent<PMSGInfoInd>;
using TManufacturerIndNotifyEvent = TCapiNotifyEvent<PMsgManufacturerInd>;
using TResetB3IndNotifyEvent = TCapiNotifyEvent<PMsgResetB3Ind>;
using TAlertConfNotifyEvent = TCapiNotifyEvent<PMsgAlertConf>;
using TConnectConfNotifyEvent = TCapiNotifyEvent<PMsgConnectConf>;
using TConnectB3ConfNotifyEvent = TCapiNotifyEvent<PMsgConnectB3Conf>;
using TDataB3ConfNotifyEvent = TCapiNotifyEvent<PMsgDataB3Conf>;
using TDisconnectB3ConfNotifyEvent = TCapiNotifyEvent<PMsgDisconnectB3Conf>;
using TDisconnectConfNotifyEvent = TCapiNotifyEvent<PMsgDisconnectConf>;
using TFacilityConfNotifyEvent = TCapiNotifyEvent<const TMSGFacilityConfNew&>;
using TInfoConfNotifyEvent = TCapiNotifyEvent<PMsgInfoConf>;
using TListenConfNotifyEvent = TCapiNotifyEvent<PMsgListenConf>;
using TManufacturerConfNotifyEvent = TCapiNotifyEvent<PMsgManufacturerConf>;
using TResetB3ConfNotifyEvent = TCapiNotifyEvent<PMsgResetB3Conf>;
using TSelectBProtocolConfNotifyEvent = TCapiNotifyEvent<PMsgSelectBProtocolConf>;

class TCapi20Ext : public TCapi20 {
    Q_OBJECT
public:
    explicit TCapi20Ext(QObject* parent = nullptr);

    bool RaiseError = true; // a failed send shows an error box
    QString NationalPrefix = QStringLiteral("0");
    QString InternationalPrefix = QStringLiteral("00");
    quint32 Controller = 1; // addressed by LISTEN_REQ and a FACILITY_REQ outside a B3 connection

    TConnectIndNotifyEvent OnConnectInd;
    TConnectActiveIndNotifyEvent OnConnectActiveInd;
    TConnectB3IndNotifyEvent OnConnectB3Ind;
    TConnectB3ActiveIndNotifyEvent OnConnectB3ActiveInd;
    TConnectB3T90ActiveIndNotifyEvent OnConnectB3T90ActiveInd;
    TDataB3IndNotifyEvent OnDataB3Ind;
    TDisconnectB3IndNotifyEvent OnDisconnectB3Ind;
    TDisconnectIndNotifyEvent OnDisconnectInd;
    TFacilityIndNotifyEvent OnFacilityInd;
    TInfoIndNotifyEvent OnInfoInd;
    TManufacturerIndNotifyEvent OnManufacturerInd;
    TResetB3IndNotifyEvent OnResetB3Ind;
    TAlertConfNotifyEvent OnAlertConf;
    TConnectConfNotifyEvent OnConnectConf;
    TConnectB3ConfNotifyEvent OnConnectB3Conf;
    TDataB3ConfNotifyEvent OnDataB3Conf;
    TDisconnectB3ConfNotifyEvent OnDisconnectB3Conf;
    TDisconnectConfNotifyEvent OnDisconnectConf;
    TFacilityConfNotifyEvent OnFacilityConf;
    TInfoConfNotifyEvent OnInfoConf;
    TListenConfNotifyEvent OnListenConf;
    TManufacturerConfNotifyEvent OnManufacturerConf;
    TResetB3ConfNotifyEvent OnResetB3Conf;
    TSelectBProtocolConfNotifyEvent OnSelectBProtocolConf;

    quint32 Plci() const { return m_plci; }
    quint32 Ncci() const { return m_ncci; }
    const std::array<quint8, 22>& StoredNcpi() const { return m_storedNcpi; }
    TCapiConnStates GetConnectionState() const { return m_state; }
    QString CalledNumber() const { return m_calledNumber; }
    QString CallingNumber() const { return m_callingNumber; }
    // Its hang-up has been confirmed, its DISCONNECT_IND not yet handled: the call is not over.
    bool Clearing() const { return m_clearingPlci != 0 && m_clearingPlci == m_plci; }

    // The registration, then the card's DTMF and supplementary services are looked at. A new
    // application listens only once its LISTEN_CONF has come, a released one no more.
    bool Register() override;
    bool Release() override;
    void Dispatch(PCapiMsg msg) override;
    TMsgConnectIndNew DecodeConnectInd(PCapiMsg msg) const;
    // Forgets the call: no PLCI, NCCI or numbers, state exactly [Listening].
    bool ResetCallState();

    void ListenReq(quint32 InfoMask, quint32 CIPMask, quint32 CIPMask2);
    void AlertReq();
    void ConnectResp(quint8 Reject, quint16 B1, quint16 B2, quint16 B3, const TMsgConnectIndNew& Msg);
    void ConnectActiveResp(PMsgConnectActiveInd Msg);
    void ConnectB3Resp(quint8 Reject, PMsgConnectB3Ind Msg);
    void ConnectB3ActiveResp(PMsgConnectB3ActiveInd Msg);
    void DisconnectReq();
    void DisconnectRsp(PMsgDisconnectInd Msg);
    void DisconnectB3Rsp(PMsgDisconnectB3Ind Msg);
    // The data travels in the 64-bit data field and must stay valid until DATA_B3_CONF.
    int DataB3Req(quint16 Length, const void* Data, quint16 Handle);
    int DataB3Rsp(quint16 Handle, quint16 Number);
    void InfoRsp(PMSGInfoInd Msg);
    // Parameter holds at most 254 bytes (a length byte of 255 marks the long struct form); a longer
    // one is not sent and reported as a failed send.
    void FacilityReq(quint16 Selector, const QByteArray& Parameter);
    void FacilityRsp(PMSGFacilityInd Msg);
    void ManufacturerRsp(PMsgManufacturerInd Msg);
    void ResetB3Rsp(PMsgResetB3Ind Msg);
    void ConnectB3T90ActiveRsp(PMsgConnectB3T90ActiveInd Msg);

private:
    // Fires the event with the message as its type, or, when nobody handles it, sends the answer.
    template <typename T, typename Event, typename Answer = void (*)(const T*)>
    void fire(
        const Event& event, PCapiMsg msg, Answer answer = [](const T*) {});
    int send(const char* name, QByteArray msg);
    void storeNcpi(PCapiMsg msg);
    void evaluateSupportedServices(const TMSGFacilityConfNew& conf);
    void dispatchConfirmation(PCapiMsg msg);
    void dispatchIndication(PCapiMsg msg);
    void connectInd(PCapiMsg msg);
    void disconnectInd(PMsgDisconnectInd msg);

    quint32 m_plci = 0;
    quint32 m_ncci = 0;
    quint32 m_clearingPlci = 0; // the call whose DISCONNECT_IND is still to come
    std::array<quint8, 22> m_storedNcpi{};
    TCapiConnStates m_state;
    QString m_calledNumber;
    QString m_callingNumber;
};
