#pragma once
// The lower half of the CAPI component: the CAPI 2.0 library bound at run time, questions about the
// card, registration of the application, the message pump (polling timer or worker thread) and the
// trace file.
#include <QByteArray>
#include <QFlags>
#include <QLibrary>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSemaphore>
#include <QString>
#include <QThread>
#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

class QTimer;
class TCapi20;
class TCapiThread;

// Commands and subcommands of CAPI 2.0 that the component handles.
namespace CapiCmd {
constexpr quint8 ALERT = 0x01, CONNECT = 0x02, CONNECT_ACTIVE = 0x03, DISCONNECT = 0x04, LISTEN = 0x05,
                 INFO = 0x08, SELECT_B_PROTOCOL = 0x41, FACILITY = 0x80, CONNECT_B3 = 0x82,
                 CONNECT_B3_ACTIVE = 0x83, DISCONNECT_B3 = 0x84, DATA_B3 = 0x86, RESET_B3 = 0x87,
                 CONNECT_B3_T90_ACTIVE = 0x88, MANUFACTURER = 0xFF;
constexpr quint8 REQ = 0x80, CONF = 0x81, IND = 0x82, RESP = 0x83;
} // namespace CapiCmd

// CAPI info values the component produces itself.
namespace CapiInfo {
constexpr qint32 NotRegistered = -1;
constexpr qint32 NotInstalled = 0x1009;
constexpr qint32 IllegalApplication = 0x1101;
constexpr qint32 IllegalMessage = 0x1102;
constexpr qint32 QueueEmpty = 0x1104;
constexpr qint32 ResourceError = 0x1108;
constexpr qint32 DataLengthNotSupported = 0x300C;
} // namespace CapiInfo

#pragma pack(push, 1)
// The 8-byte header every CAPI message begins with (little-endian).
struct TCapiMsgHeader {
    quint16 Length;
    quint16 ApplId;
    quint8 Command;
    quint8 SubCommand;
    quint16 MsgNumber;
};
#pragma pack(pop)
static_assert(sizeof(TCapiMsgHeader) == 8);
using PCapiMsg = const TCapiMsgHeader*;

enum class TCapiSuppService : quint32 {
    ssHandSet = 0x1,
    ssDTMF = 0x2,
    ssSupplementaryServices = 0x4,
    ssV42bis = 0x8,
    ssHoldRetrieve = 0x10,
    ssTerminalPortability = 0x20,
    ssECT = 0x40,
    ss3PTY = 0x80,
    ssCallForwarding = 0x100,
    ssCallDeflection = 0x200,
};
Q_DECLARE_FLAGS(TCapiSuppServices, TCapiSuppService)
Q_DECLARE_OPERATORS_FOR_FLAGS(TCapiSuppServices)

enum class TGetMessageModus { gmPolling, gmThread };

// The text of a CAPI info value; with WithCode " (0x" code ")" follows, at least 4 upper-case digits.
QString CapiErrorText(qint32 code, bool WithCode);

// A received message copied out of the library's buffer. Never more is copied than may be read
// there, the length word is cut down to what was copied, and zeros follow it, so every fixed field
// of a message type reads safely. The data of a DATA_B3_IND goes into a buffer of its own; the
// copy's 64-bit data field points there and its data length says what really arrived.
class CapiInbox {
public:
    static constexpr std::size_t Capacity = 4096; // the library never delivers a longer frame
    // raw points at a message of which `available` bytes may be read.
    PCapiMsg load(const quint8* raw, std::size_t available);
    PCapiMsg message() const { return reinterpret_cast<PCapiMsg>(m_bytes.data()); }

private:
    alignas(8) std::array<quint8, Capacity + 64> m_bytes{};
    std::array<quint8, Capacity> m_data{};
};

// Binds the library and answers questions about the card; registers without a pump.
class TCapi20Temp : public QObject {
    Q_OBJECT
public:
    using TGetMessageNotifyEvent = std::function<void(TCapi20Temp* Sender, PCapiMsg Msg)>;

    explicit TCapi20Temp(QObject* parent = nullptr);
    ~TCapi20Temp() override; // the owner releases the application first; the library stays loaded

    // The library every instance created afterwards opens: the name set here, else the environment
    // variable RUF_CAPI_LIBRARY, else "libcapi20.so.3". An empty name restores the default.
    static void setLibraryName(const QString& name);
    static QString libraryName();

    TGetMessageNotifyEvent OnGetMessage;
    quint32 maxLogicalConnection = 1;
    quint32 maxBDataBlocks = 7;
    quint32 maxBDataLen = 1024;

    // Path of the trace file; empty or blank means no trace.
    QString LogFile() const;
    void setLogFile(const QString& path);

    quint32 ApplId() const { return m_applId; }
    qint32 LastError() const { return m_lastError; }
    quint16 MessageCounter() const { return m_messageCounter; }
    quint32 MsgBufferSize() const { return m_msgBufferSize; }
    bool IsRegistered() const { return m_isRegistered; }
    TCapiSuppServices SupportedServices() const { return m_supportedServices; }
    // The library's connection to the controller broke; nothing more can be fetched.
    bool ConnectionLost() const { return m_connectionLost; }

    // Questions to the library and the card, asked anew on every call.
    bool DLLInstalled() const;
    bool CardInstalled();
    QString CardManufacturer();
    QString CardSerialNumber();
    QString GetVersion();
    int GetNumController();
    int GetNumChannels();
    QString ProfileText(int controller);

    // Sends one message; stamps the application id and, for a request numbered 0, the next number.
    int PutMessage(QByteArray& msg);
    // Fetches one message without blocking; it stays valid until the next fetch. 0x1104 when none.
    int GetMessage(PCapiMsg& msg);
    // Blocks until a message is waiting, at most timeoutMs (negative: no limit); 0x1104 on time-out.
    int WaitForSignal(int timeoutMs = -1);

    virtual void Dispatch(PCapiMsg msg);
    virtual bool Register();
    virtual bool Release();
    // OnGetMessage, then Dispatch.
    virtual void HandleMessage(PCapiMsg msg);

    // Appends one line to LogFile. Code -1 means none; Msg may be null.
    void WriteTrace(const QString& text, qint32 code, PCapiMsg msg);

    // Hands bytes that arrived by other means (a replay, a test) through the same copy, bounds and
    // dispatch as a fetched message; available is how many bytes at raw may be read.
    void DeliverMessage(const quint8* raw, std::size_t available);

protected:
    // The registration steps shared by every kind of component; modusLine is traced first if set.
    bool registerApplication(const QString* modusLine);
    // CAPI_RELEASE with its trace line; true if the library released the application.
    bool releaseApplication();
    std::shared_ptr<CapiInbox> inbox() const { return m_inbox; }
    // Cuts the application's connection to the controller, so that a library call blocked on it
    // returns. The application is unusable afterwards.
    void abortLibraryCall();
    void renewInbox() { m_inbox = std::make_shared<CapiInbox>(); }

private:
    struct Api;
    int fetch(const quint8*& raw);
    std::size_t receiveWindow() const;
    void addServices(TCapiSuppServices services) { m_supportedServices |= services; }
    friend class TCapi20Ext;

    QLibrary m_library;
    std::unique_ptr<Api> m_api;
    mutable QMutex m_logFileMutex;
    QString m_logFile;
    std::atomic<quint32> m_applId{0};
    std::atomic<qint32> m_lastError{0};
    std::atomic<quint16> m_messageCounter{0};
    quint32 m_msgBufferSize = 0;
    std::atomic<bool> m_isRegistered{false};
    std::atomic<bool> m_connectionLost{false};
    TCapiSuppServices m_supportedServices;
    std::shared_ptr<CapiInbox> m_inbox = std::make_shared<CapiInbox>();
};

// Adds the message pump: a polling timer in the main thread or a worker thread.
class TCapi20 : public TCapi20Temp {
    Q_OBJECT
public:
    explicit TCapi20(QObject* parent = nullptr);
    ~TCapi20() override; // stops the pump; the owner releases the application first

    TGetMessageModus MsgModus = TGetMessageModus::gmPolling; // read by Register only
    // Fired once in the main thread when the connection to the controller breaks: no indication
    // will ever end a call that is up, so its owner ends it.
    std::function<void(TCapi20* Sender)> OnConnectionLost;

    bool Register() override;
    bool Release() override;

    // The polling timer's handler: drains the queue, then re-arms the timer.
    void PollingStep();
    // The polling timer's interval, or -1 when there is no polling timer.
    int PollingInterval() const;
    bool PumpRunning() const;

    // Main thread: fires OnConnectionLost unless it has fired since the registration.
    void reportConnectionLost();

private:
    void startPump();
    void stopPump();
    void endWorker();

    TCapiThread* m_thread = nullptr;
    qint32 m_pollReported = 0; // the polling timer's failure last shown
    bool m_lostReported = false;
    QPointer<QTimer> m_pollTimer;
};

// The worker of thread mode. It waits for the library with a short time-out, so that it notices the
// terminate flag (requestInterruption), fetches one message and hands it to the main thread, and
// fetches again only after the main thread has handled it. Its error boxes are queued to the main
// thread; it never waits for them.
class TCapiThread : public QThread {
public:
    TCapiThread(TCapi20* owner, std::shared_ptr<CapiInbox> inbox);
    // Main thread: a hand-over still queued is dropped instead of delivered.
    void cancel();

protected:
    void run() override;

private:
    struct Handover {
        QSemaphore done;
        bool cancelled = false; // read and written in the main thread only
    };
    void reportError(qint32 code, const QString& text);
    void pause(int milliseconds);

    TCapi20* m_owner;
    std::shared_ptr<CapiInbox> m_inbox;
    std::shared_ptr<Handover> m_handover = std::make_shared<Handover>();
    qint32 m_reported = 0; // the failure last reported; 0 after a message was fetched
};
