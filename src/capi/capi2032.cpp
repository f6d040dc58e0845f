#include "capi/capi2032.h"

#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/Regional.h"
#include "platform/Socket.h"
#include "platform/TextCodec.h"

#include <QFile>
#include <QTimer>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <sys/time.h>

namespace {

// CAPI_REGISTER and the message exchange: 0x10xx and 0x11xx; message, B-protocol and Q.931 causes
// after them. The program's own wording.
struct ErrorRow {
    quint32 code;
    const char* text;
};
constexpr ErrorRow errorTexts[] = {
    {0x0000, "kein Fehler"},
    {0x0001, "NCPI not supported by current protocol, NCPI ignored"},
    {0x0002, "Flags not supported by current protocol, flags ignored"},
    {0x0003, "Alert already sent by another application"},
    {0x1001, "Too many applications"},
    {0x1002, "Logical block size to small, must be at least 128 Bytes"},
    {0x1003, "Buffer exceeds 64 kByte"},
    {0x1004, "Message buffer size too small, must be at least 1024 Bytes"},
    {0x1005, "Max. number of logical connections not supported"},
    {0x1006, "Reserved"},
    {0x1007, "The message could not be accepted because of an internal busy condition"},
    {0x1008, "OS resource error (no memory ?)"},
    {0x1009, "CAPI not installed"},
    {0x100A, "Controller does not support external equipment"},
    {0x100B, "Controller does only support external equipment"},
    {0x1101, "Illegal application number"},
    {0x1102, "Illegal command or subcommand or message length less than 12 bytes"},
    {0x1103, "The message could not be accepted because of a queue full condition !! The error code does not "
             "imply that CAPI cannot receive messages directed to another controller, PLCI or NCCI"},
    {0x1104, "Queue is empty"},
    {0x1105, "Queue overflow, a message was lost !! This indicates a configuration error. The only recovery "
             "from this error is to perform a CAPI_RELEASE"},
    {0x1106, "Unknown notification parameter"},
    {0x1107, "The Message could not be accepted because of an internal busy condition"},
    {0x1108, "OS Resource error (no memory ?)"},
    {0x1109, "CAPI not installed"},
    {0x110A, "Controller does not support external equipment"},
    {0x110B, "Controller does only support external equipment"},
    {0x2001, "Message not supported in current state"},
    {0x2002, "Illegal Controller / PLCI / NCCI"},
    {0x2003, "Out of PLCI"},
    {0x2004, "Out of NCCI"},
    {0x2005, "Out of LISTEN"},
    {0x2006, "Out of FAX resources (protocol T.30)"},
    {0x2007, "Illegal message parameter coding"},
    {0x3001, "B1 protocol not supported"},
    {0x3002, "B2 protocol not supported"},
    {0x3003, "B3 protocol not supported"},
    {0x3004, "B1 protocol parameter not supported"},
    {0x3005, "B2 protocol parameter not supported"},
    {0x3006, "B3 protocol parameter not supported"},
    {0x3007, "B protocol combination not supported"},
    {0x3008, "NCPI not supported"},
    {0x3009, "CIP Value unknown"},
    {0x300A, "Flags not supported (reserved bits)"},
    {0x300B, "Facility not supported"},
    {0x300C, "Data length not supported by current protocol"},
    {0x300D, "Reset procedure not supported by current protocol"},
    {0x3301, "Protocol error layer 1 (broken line or B-channel removed by signalling protocol)"},
    {0x3302, "Protocol error layer 2"},
    {0x3303, "Protocol error layer 3"},
    {0x3304, "Another application got that call"},
    {0x3311, "Connecting not successful (remote station is no FAX G3 machine)"},
    {0x3312, "Connecting not successful (training error)"},
    {0x3313, "Disconnected before transfer (remote station does not support transfer mode, e.g. resolution)"},
    {0x3314, "Disconnected during transfer (remote abort)"},
    {0x3315,
     "Disconnected during transfer (remote procedure error, e.g. unsuccessful repetition of T.30 commands)"},
    {0x3316, "Disconnected during transfer (local tx data underrun)"},
    {0x3317, "Disconnected during transfer (local rx data overflow)"},
    {0x3318, "Disconnected during transfer (local abort)"},
    {0x3319, "Illegal parameter coding (e.g. SFF coding error)"},
    {0x3481, "Unallocated (unassigned) number"},
    {0x3482, "No route to specified transit network"},
    {0x3483, "No route to destination"},
    {0x3486, "Channel unacceptable"},
    {0x3487, "Call awarded and being delivered in an established channel"},
    {0x3490, "Normal call clearing"},
    {0x3491, "User busy"},
    {0x3492, "No user responding"},
    {0x3493, "No answer from user (user alerted)"},
    {0x3495, "Call rejected"},
    {0x3496, "Number changed"},
    {0x349A, "Non-selected user clearing"},
    {0x349B, "Destination out of order"},
    {0x349C, "Invalid number format"},
    {0x349D, "Facility rejected"},
    {0x349E, "Response to STATUS ENQUIRY"},
    {0x349F, "Normal, unspecified"},
    {0x34A2, "No circuit / channel available"},
    {0x34A6, "Network out of order"},
    {0x34A9, "Temporary failure"},
    {0x34AA, "Switching equipment congestion"},
    {0x34AB, "Access information discarded"},
    {0x34AC, "Requested circuit / channel not available"},
    {0x34AF, "Resources unavailable, unspecified"},
    {0x34B1, "Quality of service unavailable"},
    {0x34B2, "Requested facility not subscribed"},
    {0x34B9, "Bearer capability not authorized"},
    {0x34BA, "Bearer capability not presently available"},
    {0x34BF, "Service or option not available, unspecified"},
    {0x34C1, "Bearer capability not implemented"},
    {0x34C2, "Channel type not implemented"},
    {0x34C5, "Requested facility not implemented"},
    {0x34C6, "Only restricted digital information bearer capability is available"},
    {0x34CF, "Service or option not implemented, unspecified"},
    {0x34D1, "Invalid call reference value"},
    {0x34D2, "Identified channel does not exist"},
    {0x34D3, "A suspended call exists, but this call identity does not"},
    {0x34D4, "Call identity in use"},
    {0x34D5, "No call suspended"},
    {0x34D6, "Call having the requested call identity has been cleared"},
    {0x34D8, "Incompatible destination"},
    {0x34DB, "Invalid transit network selection"},
    {0x34DF, "Invalid message, unspecified"},
    {0x34E0, "Mandatory information element is missing"},
    {0x34E1, "Message type non-existent or not implemented"},
    {0x34E2, "Message not compatible with call state or message type non-existent or not implemented"},
    {0x34E3, "Information element non-existent or not implemented"},
    {0x34E4, "Invalid information element contents"},
    {0x34E5, "Message not compatible with call state"},
    {0x34E6, "Recovery on timer expiry"},
    {0x34EF, "Protocol error, unspecified"},
    {0x34FF, "Interworking, unspecified"},
};
static_assert(std::size(errorTexts) == 111);

QString hex(quint32 value, int digits)
{
    return QString::number(value, 16).toUpper().rightJustified(digits, QLatin1Char('0'));
}

// The names the trace gives commands and subcommands; others get none.
constexpr std::pair<quint8, const char*> commandNames[] = {
    {CapiCmd::ALERT, "ALERT"},
    {CapiCmd::CONNECT, "CONNECT"},
    {CapiCmd::CONNECT_ACTIVE, "CONNECT_ACTIVE"},
    {CapiCmd::DISCONNECT, "DISCONNECT"},
    {CapiCmd::LISTEN, "LISTEN"},
    {CapiCmd::INFO, "INFO"},
    {CapiCmd::SELECT_B_PROTOCOL, "SELECT_B_PROTOCOL"},
    {CapiCmd::FACILITY, "FACILITY"},
    {CapiCmd::CONNECT_B3, "CONNECT_B3"},
    {CapiCmd::CONNECT_B3_ACTIVE, "CONNECT_B3_ACTIVE"},
    {CapiCmd::DISCONNECT_B3, "DISCONNECT_B3"},
    {CapiCmd::DATA_B3, "DATA_B3"},
    {CapiCmd::RESET_B3, "RESET_B3"},
    {CapiCmd::CONNECT_B3_T90_ACTIVE, "CONNECT_B3_T90_ACTIVE"},
};
constexpr std::pair<quint8, const char*> subCommandSuffixes[] = {
    {CapiCmd::REQ, "-REQ"},
    {CapiCmd::CONF, "-CONF"},
    {CapiCmd::IND, "-IND"},
    {CapiCmd::RESP, "-RESP"},
};

template <std::size_t N> QLatin1String nameIn(const std::pair<quint8, const char*> (&table)[N], quint8 code)
{
    for (const auto& [key, name] : table)
        if (key == code) return QLatin1String(name);
    return QLatin1String();
}

bool isBlank(const QString& text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c == QLatin1Char(' '); });
}

// Lines of all components and both threads go through one lock, and each line is one write to a
// file opened for appending, so lines of other processes do not cut into it either.
QMutex traceMutex;

QMutex libraryNameMutex;
QString libraryNameOverride;

// The library reads this much from every message it is given, and writes a DATA_B3_REQ's data
// behind the message, whatever the message's length.
constexpr std::size_t PutBufferSize = 2176;
constexpr std::size_t ProfileSize = 64;

quint16 word(const quint8* p)
{
    return qFromLittleEndian<quint16>(p);
}

quint32 dword(const quint8* p)
{
    return qFromLittleEndian<quint32>(p);
}

} // namespace

QString CapiErrorText(qint32 code, bool WithCode)
{
    const auto value = quint32(code);
    const auto* row = std::find_if(std::begin(errorTexts), std::end(errorTexts),
                                   [value](const ErrorRow& r) { return r.code == value; });
    QString text =
        row == std::end(errorTexts) ? QStringLiteral("unbekannter Fehler") : QString::fromUtf8(row->text);
    if (WithCode) text += QStringLiteral(" (0x") + hex(value, 4) + QLatin1Char(')');
    return text;
}

// ---------------------------------------------------------------------------------------------------

PCapiMsg CapiInbox::load(const quint8* raw, std::size_t available)
{
    m_bytes.fill(0);
    const std::size_t window = raw ? std::min(available, Capacity) : 0;
    const quint16 declared = window >= 2 ? word(raw) : 0;
    const std::size_t length = std::min<std::size_t>(declared, window);
    // The header is kept even behind a length word that is too small, so the message can be traced.
    if (window > 0) std::memcpy(m_bytes.data(), raw, std::min<std::size_t>(std::max<std::size_t>(length, 8), window));
    qToLittleEndian<quint16>(quint16(length), m_bytes.data());

    quint8* msg = m_bytes.data();
    if (msg[4] == CapiCmd::DATA_B3 && msg[5] == CapiCmd::IND) {
        // The library delivers the data where the 64-bit data field points (behind the message);
        // only what lies inside the window it filled is taken.
        const quint64 pointer = length >= 30 ? qFromLittleEndian<quint64>(msg + 22) : 0;
        const auto base = reinterpret_cast<quintptr>(raw);
        std::size_t offset = window; // nothing, unless found below
        if (pointer == 0)
            offset = length;
        else if (pointer >= base && pointer - base <= window)
            offset = std::size_t(pointer - base);
        const std::size_t size = std::min<std::size_t>(word(msg + 16), window - offset);
        if (size > 0) std::memcpy(m_data.data(), raw + offset, size);
        qToLittleEndian<quint16>(quint16(size), msg + 16);
        qToLittleEndian<quint64>(quint64(reinterpret_cast<quintptr>(m_data.data())), msg + 22);
    }
    return message();
}

// ---------------------------------------------------------------------------------------------------

struct TCapi20Temp::Api {
    unsigned (*isinstalled)() = nullptr;
    unsigned (*registerApplication)(unsigned, unsigned, unsigned, unsigned*) = nullptr;
    unsigned (*release)(unsigned) = nullptr;
    unsigned (*putMessage)(unsigned, unsigned char*) = nullptr;
    unsigned (*getMessage)(unsigned, unsigned char**) = nullptr;
    unsigned (*waitForMessage)(unsigned, struct timeval*) = nullptr;
    unsigned char* (*getManufacturer)(unsigned, unsigned char*) = nullptr;
    unsigned char* (*getVersion)(unsigned, unsigned char*) = nullptr;
    unsigned char* (*getSerialNumber)(unsigned, unsigned char*) = nullptr;
    unsigned (*getProfile)(unsigned, unsigned char*) = nullptr;
    int (*fileno)(unsigned) = nullptr;
};

namespace {
template <typename F> void resolve(QLibrary& library, const char* name, F& entry)
{
    entry = reinterpret_cast<F>(library.resolve(name));
}
} // namespace

TCapi20Temp::TCapi20Temp(QObject* parent) : QObject(parent), m_api(std::make_unique<Api>())
{
    // The library writes to its sockets without guarding against a peer that has gone.
    Socket::ignoreBrokenPipe();
    m_library.setFileName(libraryName());
    if (!m_library.load()) return;
    Api& api = *m_api;
    resolve(m_library, "capi20_get_serial_number", api.getSerialNumber);
    resolve(m_library, "capi20_get_manufacturer", api.getManufacturer);
    resolve(m_library, "capi20_get_profile", api.getProfile);
    resolve(m_library, "capi20_isinstalled", api.isinstalled);
    resolve(m_library, "capi20_get_version", api.getVersion);
    resolve(m_library, "capi20_register", api.registerApplication);
    resolve(m_library, "capi20_release", api.release);
    resolve(m_library, "capi20_put_message", api.putMessage);
    resolve(m_library, "capi20_get_message", api.getMessage);
    resolve(m_library, "capi20_waitformessage", api.waitForMessage);
    resolve(m_library, "capi20_fileno", api.fileno);
}

TCapi20Temp::~TCapi20Temp()
{
    if (m_library.isLoaded()) m_library.unload();
}

void TCapi20Temp::setLibraryName(const QString& name)
{
    QMutexLocker lock(&libraryNameMutex);
    libraryNameOverride = name;
}

QString TCapi20Temp::libraryName()
{
    QMutexLocker lock(&libraryNameMutex);
    if (!libraryNameOverride.isEmpty()) return libraryNameOverride;
    const QString fromEnvironment = qEnvironmentVariable("RUF_CAPI_LIBRARY");
    return fromEnvironment.isEmpty() ? QStringLiteral("libcapi20.so.3") : fromEnvironment;
}

QString TCapi20Temp::LogFile() const
{
    QMutexLocker lock(&m_logFileMutex);
    return m_logFile;
}

void TCapi20Temp::setLogFile(const QString& path)
{
    QMutexLocker lock(&m_logFileMutex);
    m_logFile = path;
}

bool TCapi20Temp::DLLInstalled() const
{
    return m_library.isLoaded();
}

bool TCapi20Temp::CardInstalled()
{
    if (!m_api->isinstalled) return false;
    m_lastError = qint32(m_api->isinstalled());
    return m_lastError == 0;
}

QString TCapi20Temp::CardManufacturer()
{
    if (!m_api->getManufacturer) return {};
    std::array<unsigned char, 128> buffer{}; // 64 are the limit; room for a library that writes more
    m_api->getManufacturer(0, buffer.data());
    m_lastError = 0;
    return TextCodec::fromWindows1252(QByteArray(reinterpret_cast<const char*>(buffer.data()),
                                                 qstrnlen(reinterpret_cast<const char*>(buffer.data()), 64)));
}

QString TCapi20Temp::CardSerialNumber()
{
    if (!m_api->getSerialNumber) return {};
    std::array<unsigned char, 64> buffer{};
    // The library answers NULL when it cannot reach the controller.
    m_lastError = m_api->getSerialNumber(0, buffer.data()) ? 0 : CapiInfo::NotInstalled;
    return TextCodec::fromWindows1252(QByteArray(reinterpret_cast<const char*>(buffer.data()),
                                                 qstrnlen(reinterpret_cast<const char*>(buffer.data()), 8)));
}

QString TCapi20Temp::GetVersion()
{
    if (!m_api->getVersion) return {};
    std::array<unsigned char, 64> buffer{};
    m_api->getVersion(0, buffer.data());
    m_lastError = 0;
    std::array<quint32, 4> v{};
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = dword(buffer.data() + 4 * i);
    return QString::asprintf("%d.%d   (%d.%d)", int(v[0]), int(v[1]), int(v[2]), int(v[3]));
}

namespace {
struct Profile {
    quint16 controllers = 0;
    quint16 bChannels = 0;
    quint32 options = 0, b1 = 0, b2 = 0, b3 = 0;
};
} // namespace

static Profile readProfile(unsigned (*getProfile)(unsigned, unsigned char*), unsigned controller,
                           std::atomic<qint32>& lastError)
{
    Profile profile;
    if (!getProfile) return profile;
    std::array<unsigned char, 2 * ProfileSize> buffer{};
    lastError = qint32(getProfile(controller, buffer.data()));
    if (lastError != 0) return profile;
    const quint8* p = buffer.data();
    profile = {word(p), word(p + 2), dword(p + 4), dword(p + 8), dword(p + 12), dword(p + 16)};
    return profile;
}

int TCapi20Temp::GetNumController()
{
    return readProfile(m_api->getProfile, 0, m_lastError).controllers;
}

int TCapi20Temp::GetNumChannels()
{
    if (GetNumController() < 1) return 0;
    return readProfile(m_api->getProfile, 1, m_lastError).bChannels;
}

QString TCapi20Temp::ProfileText(int controller)
{
    if (GetNumController() < 1) return {};
    const Profile profile = readProfile(m_api->getProfile, unsigned(controller), m_lastError);
    if (profile.options & 0x04) m_supportedServices |= TCapiSuppService::ssHandSet;
    if (profile.options & 0x08) m_supportedServices |= TCapiSuppService::ssDTMF;
    if (profile.options & 0x10) m_supportedServices |= TCapiSuppService::ssSupplementaryServices;
    return QStringLiteral("Opt:0x") + hex(profile.options, 4) + QStringLiteral(" B1:0x") +
           hex(profile.b1, 4) + QStringLiteral(" B2:0x") + hex(profile.b2, 4) + QStringLiteral(" B3:0x") +
           hex(profile.b3, 4);
}

int TCapi20Temp::PutMessage(QByteArray& msg)
{
    if (!IsRegistered()) return CapiInfo::NotRegistered;
    if (msg.size() < qsizetype(sizeof(TCapiMsgHeader))) msg.resize(sizeof(TCapiMsgHeader), '\0');
    auto* bytes = reinterpret_cast<quint8*>(msg.data());
    qToLittleEndian<quint16>(quint16(ApplId()), bytes + 2);
    if (word(bytes + 6) == 0 && bytes[5] == CapiCmd::REQ)
        qToLittleEndian<quint16>(quint16(++m_messageCounter & 0x7FFF), bytes + 6);

    std::array<unsigned char, PutBufferSize> copy{};
    const std::size_t length = word(bytes);
    const std::size_t copied = std::min({length, std::size_t(msg.size()), copy.size()});
    std::memcpy(copy.data(), bytes, copied);
    qint32 result = 0;
    if (copied < length) {
        result = CapiInfo::IllegalMessage;
        qToLittleEndian<quint16>(quint16(copied), copy.data()); // the trace shows what there is
    } else if (bytes[4] == CapiCmd::DATA_B3 && bytes[5] == CapiCmd::REQ &&
               (length < 18 || length + word(bytes + 16) > copy.size())) {
        result = CapiInfo::DataLengthNotSupported; // the library would send what lies behind the buffer
    } else if (m_connectionLost) {
        result = CapiInfo::ResourceError; // the library would drop the message and report success
    } else if (!m_api->putMessage) {
        result = CapiInfo::NotInstalled;
    } else {
        result = qint32(m_api->putMessage(ApplId(), copy.data()));
    }
    m_lastError = result;
    WriteTrace(QStringLiteral("Put"), result, reinterpret_cast<PCapiMsg>(copy.data()));
    return result;
}

std::size_t TCapi20Temp::receiveWindow() const
{
    // The library's receive buffers hold this much; a frame never reaches behind it.
    return std::min<std::size_t>(std::max<std::size_t>(2048, 128 + std::size_t(maxBDataLen)),
                                 CapiInbox::Capacity);
}

int TCapi20Temp::fetch(const quint8*& raw)
{
    if (!m_api->waitForMessage || !m_api->getMessage) return CapiInfo::NotInstalled;
    // The library's get blocks when nothing is pending: ask first whether anything is.
    timeval now{0, 0};
    const auto ready = qint32(m_api->waitForMessage(ApplId(), &now));
    if (ready != 0) return ready;
    unsigned char* buffer = nullptr;
    const auto result = qint32(m_api->getMessage(ApplId(), &buffer));
    if (result == CapiInfo::QueueEmpty) {
        // Readable but nothing to fetch: the controller closed the connection (the library would
        // report an empty queue for ever).
        if (m_api->fileno && Socket::peerClosed(m_api->fileno(ApplId()))) {
            m_connectionLost = true;
            return CapiInfo::ResourceError;
        }
        return result;
    }
    if (result == 0 && !buffer) return CapiInfo::ResourceError;
    raw = buffer;
    return result;
}

int TCapi20Temp::GetMessage(PCapiMsg& msg)
{
    msg = nullptr;
    if (!IsRegistered()) return CapiInfo::NotRegistered;
    const quint8* raw = nullptr;
    qint32 result = m_connectionLost ? CapiInfo::ResourceError : fetch(raw);
    m_lastError = result;
    if (result == 0) {
        msg = m_inbox->load(raw, receiveWindow());
        if (msg->ApplId == quint16(ApplId())) {
            quint16 counter = m_messageCounter;
            while (msg->MsgNumber > counter &&
                   !m_messageCounter.compare_exchange_weak(counter, msg->MsgNumber)) {
            }
        } else {
            WriteTrace(QStringLiteral("Get"), CapiInfo::IllegalApplication, msg);
            msg = nullptr;
            result = CapiInfo::QueueEmpty;
        }
    }
    WriteTrace(QStringLiteral("Get"), result, msg);
    return result;
}

int TCapi20Temp::WaitForSignal(int timeoutMs)
{
    if (!IsRegistered()) return CapiInfo::NotRegistered;
    qint32 result;
    if (m_connectionLost) {
        result = CapiInfo::ResourceError;
    } else if (!m_api->waitForMessage) {
        result = CapiInfo::NotInstalled;
    } else if (timeoutMs < 0) {
        result = qint32(m_api->waitForMessage(ApplId(), nullptr));
    } else {
        timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        result = qint32(m_api->waitForMessage(ApplId(), &limit));
    }
    m_lastError = result;
    return result;
}

void TCapi20Temp::Dispatch(PCapiMsg) {}

bool TCapi20Temp::registerApplication(const QString* modusLine)
{
    m_msgBufferSize = (maxLogicalConnection + 1) * 1024;
    if (modusLine) WriteTrace(*modusLine, -1, nullptr);
    WriteTrace(QStringLiteral("Capi-Info: Version=\"%1\"").arg(GetVersion()), -1, nullptr);
    const QString manufacturer = CardManufacturer();
    const QString serial = CardSerialNumber();
    const int controllers = GetNumController();
    const int channels = GetNumChannels();
    WriteTrace(
        QStringLiteral("Card-Info: Hersteller=\"%1\", Serial#=\"%2\", Ctrlr=%3, Channels=%4, Profile1=\"%5\"")
            .arg(manufacturer, serial)
            .arg(controllers)
            .arg(channels)
            .arg(ProfileText(1)),
        -1, nullptr);

    unsigned id = 0;
    const qint32 result =
        m_api->registerApplication
            ? qint32(m_api->registerApplication(maxLogicalConnection, maxBDataBlocks, maxBDataLen, &id))
            : CapiInfo::NotInstalled;
    m_applId = id;
    m_lastError = result;
    WriteTrace(QString::asprintf("Register: Appl#%4.4x (MsgBfrSize:%4.4x MaxConn:%4.4x MaxBDataBlocks:%4.4x "
                                 "MaxBDataLen:%4.4x)",
                                 id, m_msgBufferSize, maxLogicalConnection, maxBDataBlocks, maxBDataLen),
               result, nullptr);
    if (result != 0) {
        m_isRegistered = false;
        return false;
    }
    m_connectionLost = false;
    m_isRegistered = true;
    // Small messages (responses, keys) go out at once instead of waiting for an acknowledgement.
    if (m_api->fileno) Socket::setNoDelay(m_api->fileno(id));
    return true;
}

bool TCapi20Temp::releaseApplication()
{
    const qint32 result = m_api->release ? qint32(m_api->release(ApplId())) : CapiInfo::NotInstalled;
    m_lastError = result;
    WriteTrace(QStringLiteral("Release: Appl#%1")
                   .arg(QString::number(ApplId(), 16).rightJustified(4, QLatin1Char('0'))),
               result, nullptr);
    if (result != 0) return false;
    m_isRegistered = false;
    return true;
}

bool TCapi20Temp::Register()
{
    if (IsRegistered()) return true;
    return registerApplication(nullptr);
}

bool TCapi20Temp::Release()
{
    if (!IsRegistered()) {
        WriteTrace(QStringLiteral("Release: Appl. schon released"), -1, nullptr);
        return false;
    }
    return releaseApplication();
}

void TCapi20Temp::HandleMessage(PCapiMsg msg)
{
    if (OnGetMessage) OnGetMessage(this, msg);
    Dispatch(msg);
}

void TCapi20Temp::DeliverMessage(const quint8* raw, std::size_t available)
{
    const std::shared_ptr<CapiInbox> keep = m_inbox;
    HandleMessage(keep->load(raw, available));
}

void TCapi20Temp::WriteTrace(const QString& text, qint32 code, PCapiMsg msg)
{
    const QString file = LogFile();
    if (isBlank(file) || code == CapiInfo::QueueEmpty) return;

    QString line = Regional::current().formatDateTime(Clock::Now()) + QLatin1Char(' ') + text;
    if (code != -1) line += QStringLiteral(": ERR#") + hex(quint32(code), 4);
    if (msg && msg->Length != 0) {
        line += QStringLiteral(" APPL#") + hex(msg->ApplId, 4) + QStringLiteral(" MSG#") +
                hex(msg->MsgNumber, 4) + QStringLiteral(" (") + nameIn(commandNames, msg->Command) +
                nameIn(subCommandSuffixes, msg->SubCommand) + QLatin1Char(':');
        const auto* bytes = reinterpret_cast<const quint8*>(msg);
        for (int i = 0; i < msg->Length; ++i) {
            line += hex(bytes[i], 2) + QLatin1Char(' ');
            if (i == 7) line += QStringLiteral("- ");
        }
        line += QLatin1Char(')');
    }
    line += QStringLiteral("\r\n");
    const QByteArray encoded = TextCodec::encode(line);

    QMutexLocker lock(&traceMutex);
    QFile trace(file);
    // A trace that cannot be written never fails the operation that traced.
    if (!trace.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) return;
    trace.write(encoded);
}

// ---------------------------------------------------------------------------------------------------

namespace {
constexpr int WaitSliceMs = 50;    // how soon the worker notices the terminate flag
constexpr int ErrorPauseMs = 1000; // a failing library is asked again only after this
constexpr int PollIdleMs = 1000;   // polling while the line is idle
constexpr int PollCallMs = 20;     // polling from an offered call until listening again
constexpr unsigned long StopWaitMs = 5000;
} // namespace

TCapiThread::TCapiThread(TCapi20* owner, std::shared_ptr<CapiInbox> inbox)
    : m_owner(owner), m_inbox(std::move(inbox))
{}

void TCapiThread::cancel()
{
    m_handover->cancelled = true;
    requestInterruption();
}

void TCapiThread::reportError(const QString& text)
{
    QMetaObject::invokeMethod(
        m_owner, [text] { Dialogs::instance().error(text, {Dialogs::Button::OK}); }, Qt::QueuedConnection);
}

void TCapiThread::pause(int milliseconds)
{
    for (int waited = 0; waited < milliseconds && !isInterruptionRequested(); waited += WaitSliceMs)
        msleep(WaitSliceMs);
}

void TCapiThread::run()
{
    setPriority(QThread::TimeCriticalPriority);
    if (!m_owner->IsRegistered()) return;
    while (true) {
        const int waited = m_owner->WaitForSignal(WaitSliceMs);
        if (isInterruptionRequested()) break;
        if (waited == CapiInfo::QueueEmpty) continue; // time-out: look at the flag again
        if (waited != 0) {
            reportError(QStringLiteral("Capi-WaitForSignal-Fehler: ") + CapiErrorText(waited, true));
            pause(ErrorPauseMs);
            continue;
        }
        PCapiMsg msg = nullptr;
        const int fetched = m_owner->GetMessage(msg);
        if (fetched == CapiInfo::QueueEmpty) continue;
        if (fetched != 0) {
            reportError(QStringLiteral("Capi-Get-Fehler: ") + CapiErrorText(fetched, true));
            // A lost connection delivers nothing more: wait for the release instead of spinning.
            if (m_owner->ConnectionLost()) {
                while (!isInterruptionRequested()) msleep(WaitSliceMs);
                break;
            }
            pause(ErrorPauseMs);
            continue;
        }
        if (isInterruptionRequested()) break;
        // Hand the message to the main thread and fetch again only once it has been handled.
        const auto handover = m_handover;
        const auto inbox = m_inbox; // keeps msg valid should the owner register anew meanwhile
        TCapi20* owner = m_owner;
        QMetaObject::invokeMethod(
            owner,
            [owner, handover, inbox, msg] {
                if (!handover->cancelled) owner->HandleMessage(msg);
                handover->done.release();
            },
            Qt::QueuedConnection);
        while (!handover->done.tryAcquire(1, WaitSliceMs))
            if (isInterruptionRequested()) return;
    }
}

TCapi20::TCapi20(QObject* parent) : TCapi20Temp(parent) {}

TCapi20::~TCapi20()
{
    stopPump();
}

bool TCapi20::Register()
{
    if (IsRegistered()) return true;
    const QString modus = MsgModus == TGetMessageModus::gmThread ? QStringLiteral("Capi-Modus: Thread")
                                                                 : QStringLiteral("Capi-Modus: Polling");
    if (!registerApplication(&modus)) return false;
    startPump();
    return true;
}

bool TCapi20::Release()
{
    if (!IsRegistered()) return TCapi20Temp::Release();
    // The worker is ended before the library closes the connection it may be waiting on.
    if (m_thread) m_thread->cancel();
    if (m_pollTimer) m_pollTimer->stop();
    if (m_thread && !m_thread->wait(StopWaitMs)) {
        m_thread->terminate();
        m_thread->wait();
    }
    const bool released = releaseApplication();
    stopPump();
    return released;
}

void TCapi20::startPump()
{
    renewInbox();
    if (MsgModus == TGetMessageModus::gmThread) {
        m_thread = new TCapiThread(this, inbox());
        m_thread->start();
    } else {
        m_pollTimer = new QTimer(this);
        m_pollTimer->setInterval(PollIdleMs);
        connect(m_pollTimer, &QTimer::timeout, this, &TCapi20::PollingStep);
        m_pollTimer->start();
    }
}

void TCapi20::stopPump()
{
    if (m_thread) {
        m_thread->cancel();
        if (!m_thread->wait(StopWaitMs)) {
            m_thread->terminate();
            m_thread->wait();
        }
        delete m_thread;
        m_thread = nullptr;
    }
    if (m_pollTimer) {
        m_pollTimer->stop();
        m_pollTimer->deleteLater(); // may be running its own handler right now
        m_pollTimer = nullptr;
    }
}

void TCapi20::PollingStep()
{
    if (!IsRegistered() || !m_pollTimer) return;
    m_pollTimer->stop();
    while (IsRegistered()) {
        const std::shared_ptr<CapiInbox> keep = inbox(); // a handler may release and register anew
        PCapiMsg msg = nullptr;
        const int result = GetMessage(msg);
        if (result == CapiInfo::QueueEmpty) break;
        if (result != 0) {
            Dialogs::instance().error(QStringLiteral("Capi-Get-Fehler: ") + CapiErrorText(result, true),
                                      {Dialogs::Button::OK});
            break;
        }
        if (m_pollTimer && msg->Command == CapiCmd::CONNECT && msg->SubCommand == CapiCmd::IND)
            m_pollTimer->setInterval(PollCallMs);
        if (m_pollTimer && msg->Command == CapiCmd::LISTEN && msg->SubCommand == CapiCmd::CONF)
            m_pollTimer->setInterval(PollIdleMs);
        HandleMessage(msg);
    }
    // After a lost connection the queue stays silent; asking again would only repeat the error.
    if (IsRegistered() && m_pollTimer && !ConnectionLost()) m_pollTimer->start();
}

int TCapi20::PollingInterval() const
{
    return m_pollTimer ? m_pollTimer->interval() : -1;
}

bool TCapi20::PumpRunning() const
{
    return (m_thread && m_thread->isRunning()) || (m_pollTimer && m_pollTimer->isActive());
}
