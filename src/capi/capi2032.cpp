/*
 * Loads the CAPI 2.0 library at run time and wraps its calls. The constructor resolves each entry
 * point into a table of function pointers; each wrapper checks its pointer, keeps the result in
 * m_lastError and traces it. Outgoing messages get the application id and a message number, then
 * are copied into a fixed buffer before the library sees them. Incoming ones are polled without
 * blocking, copied by CapiInbox::load into bounded storage (DATA_B3_IND data included) and handed
 * to HandleMessage, which fires OnGetMessage and then the virtual Dispatch. Put, Get and Wait
 * answer NotRegistered before registration, and once a closed peer sets m_connectionLost they
 * report ResourceError until the next successful registration.
 */
#include "capi/capi2032.h"
#include "capi/capi2032Internal.h"

#include "platform/Socket.h"
#include "platform/TextCodec.h"

#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <sys/time.h>

using capi2032::hex;

namespace {

// Guards libraryNameOverride so setLibraryName and libraryName may run on different threads.
QMutex libraryNameMutex;
QString libraryNameOverride;

// The library reads this much from every message it is given, and writes a DATA_B3_REQ's data
// behind the message, whatever the message's length.
constexpr std::size_t PutBufferSize = 2176;
// readProfile's buffer is twice this size; only its first 20 bytes are decoded.
constexpr std::size_t ProfileSize = 64;

// CAPI fields are little-endian and may sit at any alignment; qFromLittleEndian reads them from a
// byte pointer.
quint16 word(const quint8* p)
{
    return qFromLittleEndian<quint16>(p);
}

quint32 dword(const quint8* p)
{
    return qFromLittleEndian<quint32>(p);
}

} // namespace

// ---------------------------------------------------------------------------------------------------

PCapiMsg CapiInbox::load(const quint8* raw, std::size_t available)
{
    // Zeroing first means any fixed field behind the copied bytes reads as 0 rather than stale
    // data.
    m_bytes.fill(0);
    // A null raw pointer gives an empty window, so the result is an all-zero message.
    const std::size_t window = raw ? std::min(available, Capacity) : 0;
    const quint16 declared = window >= 2 ? word(raw) : 0;
    // The length is clipped to what may be read: a declared 40 in a window of 30 gives 30.
    const std::size_t length = std::min<std::size_t>(declared, window);
    // The header is kept even behind a length word that is too small, so the message can be traced.
    if (window > 0) std::memcpy(m_bytes.data(), raw, std::min<std::size_t>(std::max<std::size_t>(length, 8), window));
    // The clipped length is written back, so readers bounded by the length word never go past the
    // copied bytes.
    qToLittleEndian<quint16>(quint16(length), m_bytes.data());

    quint8* msg = m_bytes.data();
    // Bytes 4 and 5 are the command and subcommand.
    if (msg[4] == CapiCmd::DATA_B3 && msg[5] == CapiCmd::IND) {
        // The library delivers the data where the 64-bit data field points (behind the message);
        // only what lies inside the window it filled is taken.
        const quint64 pointer = length >= 30 ? qFromLittleEndian<quint64>(msg + 22) : 0;
        const auto base = reinterpret_cast<quintptr>(raw);
        std::size_t offset = window; // nothing, unless found below
        // A null pointer means the data is taken directly behind the message.
        if (pointer == 0)
            offset = length;
        else if (pointer >= base && pointer - base <= window)
            offset = std::size_t(pointer - base);
        // DataLength at offset 16 is cut to what remains in the window; when no offset was found
        // this is 0.
        const std::size_t size = std::min<std::size_t>(word(msg + 16), window - offset);
        if (size > 0) std::memcpy(m_data.data(), raw + offset, size);
        qToLittleEndian<quint16>(quint16(size), msg + 16);
        // Data64 now points into the inbox's own data buffer, not the library's, and DataLength
        // matches what was copied there.
        qToLittleEndian<quint64>(quint64(reinterpret_cast<quintptr>(m_data.data())), msg + 22);
    }
    return message();
}

// ---------------------------------------------------------------------------------------------------

struct TCapi20Temp::Api {
    // An entry stays null when the library failed to load or lacks the symbol; every call site
    // checks its pointer first.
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
// A missing symbol leaves the entry null.
template <typename F> void resolve(QLibrary& library, const char* name, F& entry)
{
    entry = reinterpret_cast<F>(library.resolve(name));
}
} // namespace

// On a failed load every entry stays null, so the wrappers return early with NotInstalled, false
// or an empty string.
TCapi20Temp::TCapi20Temp(QObject* parent) : QObject(parent), m_api(std::make_unique<Api>())
{
    // The library writes to its sockets without guarding against a peer that has gone.
    Socket::ignoreBrokenPipe();
    // The name is read once per instance, so setLibraryName affects only instances created
    // afterwards.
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
    // The library stays loaded: the other components of the process (the server's card queries and
    // the other call connections) still call into it.
}

void TCapi20Temp::setLibraryName(const QString& name)
{
    QMutexLocker lock(&libraryNameMutex);
    libraryNameOverride = name;
}

QString TCapi20Temp::libraryName()
{
    QMutexLocker lock(&libraryNameMutex);
    // The order is the explicit override, then the environment variable, then the default library
    // name.
    if (!libraryNameOverride.isEmpty()) return libraryNameOverride;
    const QString fromEnvironment = qEnvironmentVariable("RUF_CAPI_LIBRARY");
    return fromEnvironment.isEmpty() ? QStringLiteral("libcapi20.so.3") : fromEnvironment;
}

bool TCapi20Temp::DLLInstalled() const
{
    return m_library.isLoaded();
}

bool TCapi20Temp::CardInstalled()
{
    if (!m_api->isinstalled) return false;
    // The library's code is kept; 0 means a controller is installed.
    m_lastError = qint32(m_api->isinstalled());
    return m_lastError == 0;
}

QString TCapi20Temp::CardManufacturer()
{
    if (!m_api->getManufacturer) return {};
    std::array<unsigned char, 128> buffer{}; // 64 are the limit; room for a library that writes more
    m_api->getManufacturer(0, buffer.data());
    m_lastError = 0;
    // The text ends at the first NUL or after 64 bytes and is decoded as Windows-1252.
    return TextCodec::fromWindows1252(QByteArray(reinterpret_cast<const char*>(buffer.data()),
                                                 qstrnlen(reinterpret_cast<const char*>(buffer.data()), 64)));
}

QString TCapi20Temp::CardSerialNumber()
{
    if (!m_api->getSerialNumber) return {};
    std::array<unsigned char, 64> buffer{};
    // The library answers NULL when it cannot reach the controller.
    m_lastError = m_api->getSerialNumber(0, buffer.data()) ? 0 : CapiInfo::NotInstalled;
    // At most 8 bytes are taken as the serial number.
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
    // Four little-endian dwords are read from the buffer and printed as "a.b   (c.d)".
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

// A missing entry or a failed call leaves every field 0, so callers see no controllers and no
// channels.
static Profile readProfile(unsigned (*getProfile)(unsigned, unsigned char*), unsigned controller,
                           std::atomic<qint32>& lastError)
{
    Profile profile;
    if (!getProfile) return profile;
    std::array<unsigned char, 2 * ProfileSize> buffer{};
    lastError = qint32(getProfile(controller, buffer.data()));
    if (lastError != 0) return profile;
    const quint8* p = buffer.data();
    // The layout is: two words at 0 and 2, then four dwords at 4, 8, 12 and 16.
    profile = {word(p), word(p + 2), dword(p + 4), dword(p + 8), dword(p + 12), dword(p + 16)};
    return profile;
}

int TCapi20Temp::GetNumController()
{
    // Controller 0 asks for the number of installed controllers.
    return readProfile(m_api->getProfile, 0, m_lastError).controllers;
}

int TCapi20Temp::GetNumChannels()
{
    // The channel count is taken from controller 1's profile only.
    if (GetNumController() < 1) return 0;
    return readProfile(m_api->getProfile, 1, m_lastError).bChannels;
}

QString TCapi20Temp::ProfileText(int controller)
{
    if (GetNumController() < 1) return {};
    const Profile profile = readProfile(m_api->getProfile, unsigned(controller), m_lastError);
    // Option bits 0x04, 0x08 and 0x10 are added to m_supportedServices; nothing here ever removes
    // a flag.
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
    // A short message is padded to header size so the application id and number can be written.
    if (msg.size() < qsizetype(sizeof(TCapiMsgHeader))) msg.resize(sizeof(TCapiMsgHeader), '\0');
    auto* bytes = reinterpret_cast<quint8*>(msg.data());
    qToLittleEndian<quint16>(quint16(ApplId()), bytes + 2);
    // Only requests that have no number get one, from a counter masked to 15 bits: a counter of
    // 0x7FFF yields 0x8000 & 0x7FFF = 0.
    if (word(bytes + 6) == 0 && bytes[5] == CapiCmd::REQ)
        qToLittleEndian<quint16>(quint16(++m_messageCounter & 0x7FFF), bytes + 6);

    // The library reads PutBufferSize bytes whatever the length word says, so it gets a
    // zero-padded copy of that size.
    std::array<unsigned char, PutBufferSize> copy{};
    const std::size_t length = word(bytes);
    // The copy is bounded by the declared length, the bytes actually present and the buffer.
    const std::size_t copied = std::min({length, std::size_t(msg.size()), copy.size()});
    std::memcpy(copy.data(), bytes, copied);
    qint32 result = 0;
    // A declared length beyond the bytes present is refused.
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
    // Refused messages are recorded and traced like sent ones.
    m_lastError = result;
    WriteTrace(QStringLiteral("Put"), result, reinterpret_cast<PCapiMsg>(copy.data()));
    return result;
}

// With maxBDataLen 2048 the window is 2176; below 1920 it stays at 2048. It never exceeds the
// inbox's capacity.
std::size_t TCapi20Temp::receiveWindow() const
{
    // The library's receive buffers hold this much; a frame never reaches behind it.
    return std::min<std::size_t>(std::max<std::size_t>(2048, 128 + std::size_t(maxBDataLen)),
                                 CapiInbox::Capacity);
}

// Returns 0 with raw pointing into the library's buffer, or an error code with raw left untouched.
int TCapi20Temp::fetch(const quint8*& raw)
{
    if (!m_api->waitForMessage || !m_api->getMessage) return CapiInfo::NotInstalled;
    // The library's get blocks when nothing is pending: ask first whether anything is.
    timeval now{0, 0};
    // A zero timeout turns the wait into a poll; any non-zero answer is returned as is.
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
    // Success without a buffer is treated as a resource error.
    if (result == 0 && !buffer) return CapiInfo::ResourceError;
    raw = buffer;
    return result;
}

int TCapi20Temp::GetMessage(PCapiMsg& msg)
{
    msg = nullptr;
    if (!IsRegistered()) return CapiInfo::NotRegistered;
    const quint8* raw = nullptr;
    // After a lost connection the library is not asked again.
    qint32 result = m_connectionLost ? CapiInfo::ResourceError : fetch(raw);
    m_lastError = result;
    if (result == 0) {
        // The message now lives in the inbox, clipped to receiveWindow.
        msg = m_inbox->load(raw, receiveWindow());
        // A message for another application is traced, dropped and reported as an empty queue.
        if (msg->ApplId == quint16(ApplId())) {
            quint16 counter = m_messageCounter;
            // The counter rises to the highest number seen and is never lowered here;
            // compare_exchange_weak reloads counter on failure, so a concurrent increment from
            // PutMessage is not lost.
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

void TCapi20Temp::abortLibraryCall()
{
    // Shuts down this application's socket, only while registered and when the library offers
    // fileno.
    if (IsRegistered() && m_api->fileno) Socket::shutdown(m_api->fileno(ApplId()));
}

// Messages are ignored here; derived classes override this.
void TCapi20Temp::Dispatch(PCapiMsg) {}

bool TCapi20Temp::registerApplication(const QString* modusLine)
{
    // With maxLogicalConnection 2 this is 3072; here it only appears in the trace.
    m_msgBufferSize = (maxLogicalConnection + 1) * 1024;
    if (modusLine) WriteTrace(*modusLine, -1, nullptr);
    // Card details are traced before registering, so a failed registration still leaves them in
    // the trace.
    WriteTrace(QStringLiteral("Capi-Info: Version=\"%1\"").arg(GetVersion()), -1, nullptr);
    const QString manufacturer = CardManufacturer();
    const QString serial = CardSerialNumber();
    const int controllers = GetNumController();
    const int channels = GetNumChannels();
    WriteTrace(
        QStringLiteral("Card-Info: Hersteller=\"%1\", Serial#=\"%2\", Ctrlr=%3, Channels=%4, Profile1=\"%5\"")
            // One pass: a card text holding "%1" must not take the place of a later field.
            .arg(manufacturer, serial, QString::number(controllers), QString::number(channels),
                 ProfileText(1)),
        -1, nullptr);

    unsigned id = 0;
    const qint32 result =
        m_api->registerApplication
            ? qint32(m_api->registerApplication(maxLogicalConnection, maxBDataBlocks, maxBDataLen, &id))
            : CapiInfo::NotInstalled;
    // The id is stored even when registration fails.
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
    // Clearing the flag lets Put, Get and Wait reach the library again.
    m_connectionLost = false;
    m_isRegistered = true;
    // Small messages (responses, keys) go out at once instead of waiting for an acknowledgement.
    if (m_api->fileno) Socket::setNoDelay(m_api->fileno(id));
    return true;
}

bool TCapi20Temp::releaseApplication()
{
    // A controller that has closed the connection took the application with it: the release then
    // fails because of the loss, which the worker may not have noticed yet.
    const bool peerGone = m_api->fileno && Socket::peerClosed(m_api->fileno(ApplId()));
    const qint32 result = m_api->release ? qint32(m_api->release(ApplId())) : CapiInfo::NotInstalled;
    if (result != 0 && peerGone) m_connectionLost = true;
    m_lastError = result;
    WriteTrace(QStringLiteral("Release: Appl#%1")
                   .arg(QString::number(ApplId(), 16).rightJustified(4, QLatin1Char('0'))),
               result, nullptr);
    // After a failed release the application still counts as registered.
    if (result != 0) return false;
    m_isRegistered = false;
    return true;
}

bool TCapi20Temp::Register()
{
    // A registered application returns true without registering again.
    if (IsRegistered()) return true;
    return registerApplication(nullptr);
}

bool TCapi20Temp::Release()
{
    // Releasing twice only traces the attempt and returns false.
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
    // The copy of the pointer keeps this inbox, and the message it holds, alive while handlers
    // run, even if m_inbox is replaced meanwhile.
    const std::shared_ptr<CapiInbox> keep = m_inbox;
    HandleMessage(keep->load(raw, available));
}
