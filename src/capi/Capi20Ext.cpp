/*
 * Speaks CAPI 2.0 for one call at a time. MessageWriter assembles outgoing messages, and
 * CapiStructAt with the Decode functions read incoming ones at fixed offsets behind the 8-byte
 * header. Dispatch sends each confirmation or indication to the application's On handler when one
 * is set; otherwise most indications get a default answer. The class keeps the current call's
 * PLCI, NCCI, numbers and connection flags, plus m_clearingPlci for a call whose disconnect was
 * accepted. Rejecting a competing offer saves and restores that state. Register resets this state
 * and asks for the supplementary services, which arrive through the FACILITY confirmation.
 */
#include "capi/Capi20Ext.h"

#include "platform/Dialogs.h"

#include <QtEndian>
#include <algorithm>

namespace {

constexpr int ManufacturerDataMax = 1024; // data bytes a MANUFACTURER_RESP copies from its indication

// Builds one message: header, then the parameters in wire order; finish() writes the length word.
class MessageWriter {
public:
    // The header takes eight bytes: the length word (patched by finish), the application id,
    // command, subcommand and message number. Parameters therefore start at offset 8, which is
    // where the decoders read PLCI and address.
    MessageWriter(quint8 command, quint8 subCommand, quint16 number = 0)
    {
        word(0);
        word(0); // application id: PutMessage stamps it
        byte(command);
        byte(subCommand);
        word(number);
    }
    MessageWriter& byte(quint8 value)
    {
        m_bytes.append(char(value));
        return *this;
    }
    // The fields are appended in little-endian order, whatever the host's byte order is.
    MessageWriter& word(quint16 value) { return little(value); }
    MessageWriter& dword(quint32 value) { return little(value); }
    MessageWriter& qword(quint64 value) { return little(value); }
    MessageWriter& raw(const QByteArray& bytes)
    {
        m_bytes.append(bytes);
        return *this;
    }
    // The short form only: callers keep content below 255 bytes.
    MessageWriter& capiStruct(const QByteArray& content = {})
    {
        return byte(quint8(content.size())).raw(content);
    }
    QByteArray finish()
    {
        // Writes the total size, header included, into the first word. For example, ListenReq
        // gives 8 + 4 dwords (16) + 2 empty structs (2) = 26. Call it once, after the last
        // parameter.
        qToLittleEndian<quint16>(quint16(m_bytes.size()), m_bytes.data());
        return m_bytes;
    }

private:
    template <typename T> MessageWriter& little(T value)
    {
        char bytes[sizeof(T)];
        qToLittleEndian<T>(value, bytes);
        m_bytes.append(bytes, sizeof(T));
        return *this;
    }
    QByteArray m_bytes;
};

const quint8* bytesOf(PCapiMsg msg)
{
    return reinterpret_cast<const quint8*>(msg);
}

template <typename T> const T* as(PCapiMsg msg)
{
    return reinterpret_cast<const T*>(msg);
}

} // namespace

// Returns the struct at offset and moves offset past it by its declared size, so successive calls
// walk the parameters in order. An offset that is negative or at or beyond the end returns empty
// and leaves offset at least at the end, so every later read is empty as well.
QByteArray CapiStructAt(PCapiMsg msg, int& offset)
{
    const int end = msg->Length;
    const quint8* bytes = bytesOf(msg);
    if (offset < 0 || offset >= end) {
        offset = std::max(offset, end);
        return {};
    }
    int size = bytes[offset];
    int start = offset + 1;
    if (size == 0xFF) { // long form: 0xFF, then a 16-bit length
        // When the two length bytes do not fit inside the message, the size counts as 0.
        size = start + 2 <= end ? qFromLittleEndian<quint16>(bytes + start) : 0;
        start += 2;
    }
    start = std::min(start, end);
    // The bytes returned are clipped to the message, but offset still advances by the declared
    // size. For example, Length 20, offset 16 and size byte 10 give start 17, return 3 bytes and
    // set offset to 27.
    const int available = std::min(size, end - start);
    offset = start + size;
    return QByteArray(reinterpret_cast<const char*>(bytes + start), available);
}

TMSGFacilityConfNew DecodeFacilityConf(PCapiMsg msg)
{
    TMSGFacilityConfNew conf;
    const quint8* bytes = bytesOf(msg);
    conf.Header = *msg;
    // Fixed layout: address dword at 8, info word at 12, selector word at 14, and the parameter
    // struct from 16.
    conf.Address = qFromLittleEndian<quint32>(bytes + 8);
    conf.Info = qFromLittleEndian<quint16>(bytes + 12);
    conf.FacilitySelector = qFromLittleEndian<quint16>(bytes + 14);
    conf.FacilityConfirmationParameter = CapiStructAt(msg, 16);
    return conf;
}

TCapi20Ext::TCapi20Ext(QObject* parent) : TCapi20(parent) {}

// ---------------------------------------------------------------------------------------------------
// Registration

bool TCapi20Ext::Register()
{
    // The base result is returned only after the state reset and the service query, and these run
    // even when registration fails.
    const bool registered = TCapi20::Register();
    m_clearingPlci = 0; // a new application has no call of the old one to wait for
    // All flags are cleared; Listening comes back with a successful LISTEN_CONF, a disconnect or
    // ResetCallState.
    m_state = {};
    if (SupportedServices().testFlag(TCapiSuppService::ssDTMF))
        WriteTrace(QStringLiteral("Card-Info: DTMF supported"), -1, nullptr);
    if (SupportedServices().testFlag(TCapiSuppService::ssSupplementaryServices))
        FacilityReq(3, QByteArray("\x00\x00\x00", 3)); // get supported services
    else
        WriteTrace(QStringLiteral("Suppl. Services: -"), -1, nullptr);
    return registered;
}

bool TCapi20Ext::Release()
{
    m_state = {};
    return TCapi20::Release();
}

void TCapi20Ext::evaluateSupportedServices(const TMSGFacilityConfNew& conf)
{
    const QByteArray& p = conf.FacilityConfirmationParameter;
    // A non-zero info, a selector other than 3, or a parameter of one byte or less leaves the
    // services unchanged.
    if (conf.Info != 0 || conf.FacilitySelector != 3 || p.size() <= 1) return;
    const auto* bytes = reinterpret_cast<const quint8*>(p.constData());
    if (qFromLittleEndian<quint16>(bytes) != 0) return; // only "get supported services"
    // The struct behind the function: info word and the 32-bit mask, exactly.
    if (p.size() < 3 + 6 || bytes[2] != 6) return;
    if (qFromLittleEndian<quint16>(bytes + 3) != 0) return;
    const quint32 mask = qFromLittleEndian<quint32>(bytes + 5);
    WriteTrace(QString::asprintf("Suppl. Services: 0x%.8x", mask), -1, nullptr);
    // Any mask that gets this far also adds ssSupplementaryServices itself, even when the mask is
    // 0.
    TCapiSuppServices services = TCapiSuppService::ssSupplementaryServices;
    constexpr TCapiSuppService byBit[] = {TCapiSuppService::ssHoldRetrieve,
                                          TCapiSuppService::ssTerminalPortability,
                                          TCapiSuppService::ssECT,
                                          TCapiSuppService::ss3PTY,
                                          TCapiSuppService::ssCallForwarding,
                                          TCapiSuppService::ssCallDeflection};
    // Only bits 0 to 5 map to services; higher bits are logged in the trace but otherwise ignored.
    for (int bit = 0; bit < 6; ++bit)
        if (mask & (1u << bit)) services |= byBit[bit];
    addServices(services);
}

// ---------------------------------------------------------------------------------------------------
// Decoding

TMsgConnectIndNew TCapi20Ext::DecodeConnectInd(PCapiMsg msg) const
{
    TMsgConnectIndNew ind;
    const quint8* bytes = bytesOf(msg);
    ind.Header = *msg;
    // PLCI at byte 8, CIP value at 12, then the structs from 14 in wire order. Each read advances
    // offset even when its struct is empty.
    ind.PLCI = qFromLittleEndian<quint32>(bytes + 8);
    ind.CIPValue = qFromLittleEndian<quint16>(bytes + 12);
    int offset = 14;

    // Called party number: type of number and numbering plan, then the digits.
    const QByteArray called = CapiStructAt(msg, offset);
    // The first byte is dropped, so a struct that holds only that byte yields no number.
    if (called.size() >= 2) ind.CalledPartyNumber = QString::fromLatin1(called.mid(1));

    // Calling party number: type of number, presentation and screening, then the digits; the type
    // of number decides the prefix.
    const QByteArray calling = CapiStructAt(msg, offset);
    if (calling.size() >= 2) {
        // Only bits 4 to 6 of the first byte are tested. 0x10 starts the number with
        // InternationalPrefix, 0x20 with NationalPrefix, and anything else with no prefix.
        const int type = quint8(calling[0]) & 0x70;
        if (type == 0x10)
            ind.CallingPartyNumber = InternationalPrefix;
        else if (type == 0x20)
            ind.CallingPartyNumber = NationalPrefix;
        // A two-byte struct of type 0x10 yields only the international prefix, with no digits
        // behind it.
        if (calling.size() > 2) ind.CallingPartyNumber += QString::fromLatin1(calling.mid(2));
    }

    // The first byte of each subaddress is dropped; an absent subaddress gives an empty array.
    ind.CalledPartySubaddress = CapiStructAt(msg, offset).mid(1);
    ind.CallingPartySubaddress = CapiStructAt(msg, offset).mid(1);
    ind.BC = CapiStructAt(msg, offset);
    ind.LLC = CapiStructAt(msg, offset);
    ind.HLC = CapiStructAt(msg, offset);
    ind.AdditionalInfo = CapiStructAt(msg, offset);
    return ind;
}

// ConnectB3Resp later repeats this copy and reads its first byte as the NCPI length. CONNECT_B3,
// CONNECT_B3_ACTIVE, RESET_B3 and CONNECT_B3_T90_ACTIVE indications all overwrite it.
void TCapi20Ext::storeNcpi(PCapiMsg msg)
{
    // Bytes 12 to 33: the NCPI struct and what follows it (zeros behind the message's end).
    std::copy_n(bytesOf(msg) + 12, m_storedNcpi.size(), m_storedNcpi.begin());
}

// ---------------------------------------------------------------------------------------------------
// Dispatch

template <typename T, typename Event, typename Answer>
void TCapi20Ext::fire(const Event& event, PCapiMsg msg, Answer answer)
{
    // When the application has set a handler, the handler gets the typed message and must answer
    // it itself; only without one is the default answer run.
    if (event)
        event(this, as<T>(msg));
    else
        answer(as<T>(msg));
}

void TCapi20Ext::Dispatch(PCapiMsg msg)
{
    // Subcommands other than CONF and IND are ignored.
    if (msg->SubCommand == CapiCmd::CONF)
        dispatchConfirmation(msg);
    else if (msg->SubCommand == CapiCmd::IND)
        dispatchIndication(msg);
}

void TCapi20Ext::dispatchConfirmation(PCapiMsg msg)
{
    switch (msg->Command) {
    case CapiCmd::ALERT: fire<TMsgAlertConf>(OnAlertConf, msg); break;
    case CapiCmd::INFO: fire<TMsgInfoConf>(OnInfoConf, msg); break;
    case CapiCmd::DATA_B3: fire<TMsgDataB3Conf>(OnDataB3Conf, msg); break;
    case CapiCmd::RESET_B3: fire<TMsgResetB3Conf>(OnResetB3Conf, msg); break;
    case CapiCmd::MANUFACTURER: fire<TMsgManufacturerConf>(OnManufacturerConf, msg); break;
    case CapiCmd::SELECT_B_PROTOCOL: fire<TMsgSelectBProtocolConf>(OnSelectBProtocolConf, msg); break;
    case CapiCmd::CONNECT:
        // The confirmation of an own CONNECT_REQ supplies this call's PLCI and marks it as
        // requested.
        m_plci = as<TMsgConnectConf>(msg)->PLCI;
        m_state |= TCapiConnState::Request;
        fire<TMsgConnectConf>(OnConnectConf, msg);
        break;
    case CapiCmd::DISCONNECT: {
        // The request is taken, but the call ends only with its DISCONNECT_IND: until then a new
        // offer must not take this call's place.
        const auto* conf = as<TMsgDisconnectConf>(msg);
        // Only a successful confirmation for the current PLCI marks it as clearing. The flags drop
        // back to Listening right away in every case.
        if (conf->Info == 0 && m_plci != 0 && conf->PLCI == m_plci) m_clearingPlci = m_plci;
        m_state &= ~TCapiConnStates(TCapiConnState::Request | TCapiConnState::DConnect);
        m_state |= TCapiConnState::Listening;
        fire<TMsgDisconnectConf>(OnDisconnectConf, msg);
        break;
    }
    case CapiCmd::LISTEN: {
        const auto* conf = as<TMsgListenConf>(msg);
        // Shown whatever RaiseError says: without LISTEN every call would go unanswered.
        if (conf->Info != 0)
            Dialogs::instance().error(QString::asprintf("APPL#%4.4xFehler bei LISTEN_CONF: 0x%4.4x", ApplId(),
                                                        unsigned(conf->Info)),
                                      {Dialogs::Button::OK});
        else
            m_state |= TCapiConnState::Listening;
        fire<TMsgListenConf>(OnListenConf, msg);
        break;
    }
    case CapiCmd::FACILITY: {
        const TMSGFacilityConfNew conf = DecodeFacilityConf(msg);
        evaluateSupportedServices(conf);
        // Supported services are evaluated first, so the handler already sees the updated
        // SupportedServices.
        if (OnFacilityConf) OnFacilityConf(this, conf);
        break;
    }
    case CapiCmd::CONNECT_B3:
        m_ncci = as<TMsgConnectB3Conf>(msg)->NCCI;
        fire<TMsgConnectB3Conf>(OnConnectB3Conf, msg);
        break;
    case CapiCmd::DISCONNECT_B3:
        // Both the confirmation and the indication of DISCONNECT_B3 clear BConnect, so FacilityReq
        // goes back to addressing the controller.
        m_state &= ~TCapiConnStates(TCapiConnState::BConnect);
        fire<TMsgDisconnectB3Conf>(OnDisconnectB3Conf, msg);
        break;
    default: break;
    }
}

void TCapi20Ext::dispatchIndication(PCapiMsg msg)
{
    switch (msg->Command) {
    case CapiCmd::CONNECT: connectInd(msg); break;
    case CapiCmd::DISCONNECT: disconnectInd(as<TMsgDisconnectInd>(msg)); break;
    case CapiCmd::CONNECT_ACTIVE:
        // The D channel is up: Request gives way to DConnect before the handler or the default
        // answer runs.
        m_state &= ~TCapiConnStates(TCapiConnState::Request);
        m_state |= TCapiConnState::DConnect;
        fire<TMsgConnectActiveInd>(OnConnectActiveInd, msg, [this](auto m) { ConnectActiveResp(m); });
        break;
    case CapiCmd::INFO: fire<TMSGInfoInd>(OnInfoInd, msg, [this](auto m) { InfoRsp(m); }); break;
    case CapiCmd::FACILITY:
        fire<TMSGFacilityInd>(OnFacilityInd, msg, [this](auto m) { FacilityRsp(m); });
        break;
    case CapiCmd::CONNECT_B3:
        m_ncci = as<TMsgConnectB3Ind>(msg)->NCCI;
        // The NCPI is stored before the handler runs, so the default ConnectB3Resp repeats this
        // indication's NCPI.
        storeNcpi(msg);
        fire<TMsgConnectB3Ind>(OnConnectB3Ind, msg, [this](auto m) { ConnectB3Resp(2, m); });
        break;
    case CapiCmd::CONNECT_B3_ACTIVE:
        storeNcpi(msg);
        m_state |= TCapiConnState::BConnect;
        fire<TMsgConnectB3ActiveInd>(OnConnectB3ActiveInd, msg, [this](auto m) { ConnectB3ActiveResp(m); });
        break;
    case CapiCmd::DISCONNECT_B3:
        m_state &= ~TCapiConnStates(TCapiConnState::BConnect);
        fire<TMsgDisconnectB3Ind>(OnDisconnectB3Ind, msg, [this](auto m) { DisconnectB3Rsp(m); });
        break;
    case CapiCmd::DATA_B3:
        fire<TMsgDataB3Ind>(OnDataB3Ind, msg,
                            [this](auto m) { DataB3Rsp(m->DataHandle, m->Header.MsgNumber); });
        break;
    case CapiCmd::RESET_B3:
        storeNcpi(msg);
        fire<TMsgResetB3Ind>(OnResetB3Ind, msg, [this](auto m) { ResetB3Rsp(m); });
        break;
    case CapiCmd::CONNECT_B3_T90_ACTIVE:
        storeNcpi(msg);
        fire<TMsgConnectB3T90ActiveInd>(OnConnectB3T90ActiveInd, msg,
                                        [this](auto m) { ConnectB3T90ActiveRsp(m); });
        break;
    case CapiCmd::MANUFACTURER:
        fire<TMsgManufacturerInd>(OnManufacturerInd, msg, [this](auto m) { ManufacturerRsp(m); });
        break;
    default: break;
    }
}

void TCapi20Ext::connectInd(PCapiMsg msg)
{
    const TMsgConnectIndNew ind = DecodeConnectInd(msg);
    // A new offer is taken only while Listening is set and Clearing() is false.
    if (!m_state.testFlag(TCapiConnState::Listening) || Clearing()) {
        // A second call while this one is busy or still clearing: ignore it and leave the ongoing
        // call as it was.
        const quint32 plci = m_plci, ncci = m_ncci;
        const TCapiConnStates state = m_state;
        const QString called = m_calledNumber, calling = m_callingNumber;
        // A ConnectResp with Reject 1 calls ResetCallState when the PLCIs match. The saved values
        // put the ongoing call back either way.
        ConnectResp(1, 1, 1, 0, ind);
        m_plci = plci;
        m_ncci = ncci;
        m_state = state;
        m_calledNumber = called;
        m_callingNumber = calling;
        return;
    }
    m_calledNumber = ind.CalledPartyNumber;
    m_callingNumber = ind.CallingPartyNumber;
    m_plci = ind.PLCI;
    // Listening is cleared, so a further offer before this call ends takes the reject path above.
    m_state &= ~TCapiConnStates(TCapiConnState::Listening);
    m_state |= TCapiConnState::Request;
    // Without a handler the offer is rejected. m_plci already equals its PLCI, so ConnectResp
    // resets the state to Listening.
    if (OnConnectInd)
        OnConnectInd(this, ind);
    else
        ConnectResp(1, 0, 0, 0, ind);
}

void TCapi20Ext::disconnectInd(PMsgDisconnectInd msg)
{
    // A disconnect for another PLCI, such as an offer that connectInd rejected, is answered
    // without touching this call's state.
    if (msg->PLCI != m_plci) {
        WriteTrace(QString::asprintf("APPL#%4.4x: Fremdes Disconnect: 0x%.8x (eigenes: 0x%.8x)", ApplId(),
                                     msg->PLCI, m_plci),
                   -1, nullptr);
        DisconnectRsp(msg);
        return;
    }
    // The state goes back to Listening before the handler runs. The call's numbers and ids are
    // cleared only when DisconnectRsp succeeds.
    m_state &= ~TCapiConnStates(TCapiConnState::Request | TCapiConnState::DConnect);
    m_state |= TCapiConnState::Listening;
    if (OnDisconnectInd) {
        OnDisconnectInd(this, msg); // the handler answers itself
        return;
    }
    WriteTrace(QString::asprintf("APPL#%4.4x: autom. Disconnect, da kein OnEvent: 0x%.8x (eigenes: 0x%.8x)",
                                 ApplId(), msg->PLCI, m_plci),
               -1, nullptr);
    DisconnectRsp(msg);
}

bool TCapi20Ext::ResetCallState()
{
    // Clears the clearing mark as well, so new offers are accepted again. Returns true in every
    // case.
    m_clearingPlci = 0;
    m_plci = 0;
    m_ncci = 0;
    m_calledNumber.clear();
    m_callingNumber.clear();
    m_state = TCapiConnState::Listening;
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Sending

int TCapi20Ext::send(const char* name, QByteArray msg)
{
    // Returns PutMessage's result; a non-zero result shows a dialog only when RaiseError is set.
    const int result = PutMessage(msg);
    if (result != 0 && RaiseError)
        Dialogs::instance().error(QLatin1String(name) + QLatin1Char(':') + CapiErrorText(result, true),
                                  {Dialogs::Button::OK});
    return result;
}

void TCapi20Ext::ListenReq(quint32 InfoMask, quint32 CIPMask, quint32 CIPMask2)
{
    send("ListenReq", MessageWriter(CapiCmd::LISTEN, CapiCmd::REQ)
                          .dword(Controller)
                          .dword(InfoMask)
                          .dword(CIPMask)
                          .dword(CIPMask2)
                          .capiStruct() // calling party number
                          .capiStruct() // calling party subaddress
                          .finish());
}

void TCapi20Ext::AlertReq()
{
    send("AlertReq", MessageWriter(CapiCmd::ALERT, CapiCmd::REQ).dword(m_plci).capiStruct().finish());
}

void TCapi20Ext::ConnectResp(quint8 Reject, quint16 B1, quint16 B2, quint16 B3, const TMsgConnectIndNew& Msg)
{
    // Rejecting the current call's own offer returns the class to Listening before the answer is
    // sent.
    if (Reject == 1 && m_plci == Msg.PLCI) ResetCallState();
    // B protocol: the three protocols, then empty B1, B2 and B3 configurations.
    QByteArray bProtocol(9, '\0');
    // For example, B1=1, B2=1 and B3=0 give 01 00 01 00 00 00 00 00 00. The last three zeros are
    // the empty configuration structs.
    qToLittleEndian<quint16>(B1, bProtocol.data());
    qToLittleEndian<quint16>(B2, bProtocol.data() + 2);
    qToLittleEndian<quint16>(B3, bProtocol.data() + 4);
    send("ConnectResp", MessageWriter(CapiCmd::CONNECT, CapiCmd::RESP, Msg.Header.MsgNumber)
                            .dword(Msg.PLCI)
                            .word(Reject)
                            .capiStruct(bProtocol)
                            .capiStruct() // connected number
                            .capiStruct() // connected subaddress
                            .capiStruct() // LLC
                            .capiStruct() // additional info
                            .finish());
}

void TCapi20Ext::ConnectActiveResp(PMsgConnectActiveInd Msg)
{
    send("ConnectActiveResp",
         MessageWriter(CapiCmd::CONNECT_ACTIVE, CapiCmd::RESP, Msg->Header.MsgNumber).dword(m_plci).finish());
}

void TCapi20Ext::ConnectB3Resp(quint8 Reject, PMsgConnectB3Ind Msg)
{
    // An NCPI longer than the stored copy cannot be repeated faithfully; the empty NCPI is.
    const int ncpiLength = m_storedNcpi[0] < m_storedNcpi.size() ? m_storedNcpi[0] : 0;
    // A stored first byte of 4 repeats bytes 1 to 4; a first byte at or above the array size sends
    // an empty NCPI.
    const QByteArray ncpi(reinterpret_cast<const char*>(m_storedNcpi.data()) + 1, ncpiLength);
    send("ConnectB3Resp", MessageWriter(CapiCmd::CONNECT_B3, CapiCmd::RESP, Msg->Header.MsgNumber)
                              .dword(m_ncci)
                              .word(Reject)
                              .capiStruct(ncpi)
                              .finish());
}

void TCapi20Ext::ConnectB3ActiveResp(PMsgConnectB3ActiveInd Msg)
{
    send("ConnectB3ActiveResp",
         MessageWriter(CapiCmd::CONNECT_B3_ACTIVE, CapiCmd::RESP, Msg->Header.MsgNumber)
             .dword(m_ncci)
             .finish());
}

void TCapi20Ext::DisconnectReq()
{
    // Addresses the current PLCI. The call counts as ended only when its DISCONNECT_IND arrives.
    send("DisconnectReq",
         MessageWriter(CapiCmd::DISCONNECT, CapiCmd::REQ).dword(m_plci).capiStruct().finish());
}

void TCapi20Ext::DisconnectRsp(PMsgDisconnectInd Msg)
{
    const quint32 plci = Msg->PLCI;
    const int result =
        send("DisconnectRsp",
             MessageWriter(CapiCmd::DISCONNECT, CapiCmd::RESP, Msg->Header.MsgNumber).dword(plci).finish());
    // The state is reset only when the answer went out and it belongs to the current call.
    if (result == 0 && m_plci == plci) ResetCallState();
}

void TCapi20Ext::DisconnectB3Rsp(PMsgDisconnectB3Ind Msg)
{
    send("DisconnectB3Rsp",
         MessageWriter(CapiCmd::DISCONNECT_B3, CapiCmd::RESP, Msg->Header.MsgNumber).dword(m_ncci).finish());
}

int TCapi20Ext::DataB3Req(quint16 Length, const void* Data, quint16 Handle)
{
    // 64-bit form: the 32-bit data field stays 0 and the data is found through the 64-bit field.
    return send("DataB3Req", MessageWriter(CapiCmd::DATA_B3, CapiCmd::REQ)
                                 .dword(m_ncci)
                                 .dword(0)
                                 .word(Length)
                                 .word(Handle)
                                 .word(0) // flags
                                 .qword(quint64(reinterpret_cast<quintptr>(Data)))
                                 .finish());
}

int TCapi20Ext::DataB3Rsp(quint16 Handle, quint16 Number)
{
    return send("DataB3Rsp",
                MessageWriter(CapiCmd::DATA_B3, CapiCmd::RESP, Number).dword(m_ncci).word(Handle).finish());
}

void TCapi20Ext::InfoRsp(PMSGInfoInd Msg)
{
    send("InfoRsp",
         MessageWriter(CapiCmd::INFO, CapiCmd::RESP, Msg->Header.MsgNumber).dword(Msg->PLCI).finish());
}

void TCapi20Ext::FacilityReq(quint16 Selector, const QByteArray& Parameter)
{
    // The request is refused before anything is sent, and the caller gets no result back.
    if (Parameter.size() > 254) { // 255 would read as the long-form marker; longer needs that form
        if (RaiseError)
            Dialogs::instance().error(QStringLiteral("FacilityReq:") + CapiErrorText(0x2007, true),
                                      {Dialogs::Button::OK});
        return;
    }
    // Before the B channel is up the controller is addressed, as is Register's service query;
    // after that, the call's PLCI.
    const quint32 address = m_state.testFlag(TCapiConnState::BConnect) ? m_plci : Controller;
    send("FacilityReq", MessageWriter(CapiCmd::FACILITY, CapiCmd::REQ)
                            .dword(address)
                            .word(Selector)
                            .capiStruct(Parameter)
                            .finish());
}

void TCapi20Ext::FacilityRsp(PMSGFacilityInd Msg)
{
    // Echoes the indication's address and selector with an empty parameter.
    send("FacilityRsp", MessageWriter(CapiCmd::FACILITY, CapiCmd::RESP, Msg->Header.MsgNumber)
                            .dword(Msg->Address)
                            .word(Msg->FacilitySelector)
                            .capiStruct()
                            .finish());
}

void TCapi20Ext::ManufacturerRsp(PMsgManufacturerInd Msg)
{
    // Copies the data behind the fixed part, clamped to 0..1024 bytes. For example, a Length of
    // sizeof(TMsgManufacturer) + 10 copies 10 bytes, and a shorter Length copies none.
    const int dataLength =
        std::clamp(int(Msg->Header.Length) - int(sizeof(TMsgManufacturer)), 0, ManufacturerDataMax);
    send("ManufacturerRsp",
         MessageWriter(CapiCmd::MANUFACTURER, CapiCmd::RESP, Msg->Header.MsgNumber)
             .dword(Msg->Controller)
             .dword(Msg->ManuID)
             .raw(QByteArray(reinterpret_cast<const char*>(Msg) + sizeof(TMsgManufacturer), dataLength))
             .finish());
}

void TCapi20Ext::ResetB3Rsp(PMsgResetB3Ind Msg)
{
    // Answers with the indication's own NCCI rather than m_ncci, unlike DisconnectB3Rsp.
    send("ResetB3Rsp",
         MessageWriter(CapiCmd::RESET_B3, CapiCmd::RESP, Msg->Header.MsgNumber).dword(Msg->NCCI).finish());
}

void TCapi20Ext::ConnectB3T90ActiveRsp(PMsgConnectB3T90ActiveInd Msg)
{
    // Echoes the indication's NCCI, like ResetB3Rsp.
    send("ConnectB3T90ActiveRsp",
         MessageWriter(CapiCmd::CONNECT_B3_T90_ACTIVE, CapiCmd::RESP, Msg->Header.MsgNumber)
             .dword(Msg->NCCI)
             .finish());
}
