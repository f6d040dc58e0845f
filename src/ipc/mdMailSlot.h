#pragma once
// Named mailboxes for short text datagrams between the programs: one reader per name, any number of
// writers. A mailbox is a Unix-domain datagram socket in the user's private runtime directory
// (IpcRuntime); a worker thread watches it and hands each datagram to the main thread, one per step,
// so every event runs in the main thread.
//
// Use: create a TmdSecureMail, set Slot (and OnMessageAvail), SetActive(true) and catch EmdMailSlot;
// write with SendSecureMail(".", name, text). The server part "." is this machine; "*" reaches the
// one reader of that name among this user's programs on this machine (other machines are not reached).
// Datagram bytes are text in the files' encoding (TextCodec): Windows-1252 when it fits, else UTF-8.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <stdexcept>

class TmdMailSlotWaitThread;
class TmdCustomMailSlot;

// The system's reasons behind a failed open that callers act on (the Windows error numbers, so that
// a caller's test reads as it always has).
namespace MailSlotCause {
constexpr int None = 0;
constexpr int BadPathname = 161;
constexpr int AlreadyExists = 183;
} // namespace MailSlotCause

class EmdMailSlot : public std::runtime_error {
public:
    explicit EmdMailSlot(const QString& message, int cause = MailSlotCause::None);
    QString Message() const { return QString::fromUtf8(what()); }
    // Why the open failed (MailSlotCause), or the errno of any other failure, 0 when none is known.
    int Cause() const { return m_cause; }

private:
    int m_cause;
};

using TNotifyEvent = std::function<void(QObject* Sender)>;
using TmsMessageAvail = std::function<void(QObject* Sender, const QString& Msg)>;

class TmdCustomMailSlot : public QObject {
    Q_OBJECT
public:
    explicit TmdCustomMailSlot(QObject* parent = nullptr);
    ~TmdCustomMailSlot() override;

    QString Server() const { return m_server; }
    void SetServer(const QString& value);
    // Follows objectName() until set here; then renaming no longer changes it.
    QString Slot() const { return m_slot; }
    void SetSlot(const QString& value);
    // Largest datagram delivered; larger ones are read and dropped. 0: any size.
    qint32 MaxSize() const { return m_maxSize; }
    void SetMaxSize(qint32 value);
    bool Active() const { return m_active; }
    void SetActive(bool value); // true opens (throws EmdMailSlot on failure), false closes

    TNotifyEvent OnOpen;
    TNotifyEvent OnClose;
    TmsMessageAvail OnMessageAvail;

    // Reads the next datagram (throws EmdMailSlot when there is none or reading fails). Datagrams from
    // another user or over MaxSize are dropped on the way.
    void ReadMessage(QByteArray& msg);
    // The socket file of a slot name, empty when the name cannot be one.
    static QString SocketPath(const QString& slot);

protected:
    virtual void DoOpen();
    virtual void DoClose();
    virtual void DoMessageAvail(const QByteArray& datagram);
    [[noreturn]] virtual void MailSlotError(const QString& text, int cause = MailSlotCause::None);
    virtual void OpenSlot();
    virtual void CloseSlot();
    void CheckSlotInfo();

private:
    friend class TmdMailSlotWaitThread;
    void DeliveryStep(); // main thread, called by the wait thread's hand-over
    void FollowName(const QString& name);

    QString m_server = QStringLiteral(".");
    QString m_slot = QStringLiteral("mdMailSlot1");
    qint32 m_maxSize = 0;
    bool m_active = false;
    bool m_slotSet = false;
    std::shared_ptr<int> m_handle; // the socket; closed when the last holder (slot or thread) lets go
    std::unique_ptr<class NameLock> m_lock;
    QString m_path;
    std::unique_ptr<TmdMailSlotWaitThread> m_waitThread;
    qint32 m_messageCount = 0; // datagrams waiting as last seen: 0 or 1, the socket tells no more
    qint32 m_nextSize = 0;
};

class TmdCustomSecureMail : public TmdCustomMailSlot {
    Q_OBJECT
public:
    using TmdCustomMailSlot::TmdCustomMailSlot;

    TmsMessageAvail OnError;   // checksum wrong; Msg is the whole datagram
    TNotifyEvent OnDuplicated; // the datagram repeated the last frame header and was dropped

protected:
    void DoMessageAvail(const QByteArray& datagram) override;
    virtual void DoError(const QString& msg);
    virtual void DoDuplicated();

private:
    std::unique_ptr<std::array<char, 9>> m_lastHeader; // id and checksum of the last delivered datagram
};

class TmdSecureMail : public TmdCustomSecureMail {
    Q_OBJECT
public:
    using TmdCustomSecureMail::TmdCustomSecureMail;
};

// The frame checksum. Its table differs from the plain CRC-16 (0xA001) in four entries that peers
// rely on, so it is no library's CRC.
quint16 MailSlotCrc16(const QByteArray& bytes);
const std::array<quint16, 256>& MailSlotCrc16Table();

// A datagram of id, checksum (4 upper-case hex digits each) and the payload bytes.
QByteArray BuildSecureFrame(quint16 id, const QByteArray& payload);
// True when the datagram's checksum field matches its payload (exact, upper case).
bool SecureFrameValid(const QByteArray& datagram);

// Frames text under a fresh id and writes it; false when it could not be written whole.
bool SendSecureMail(const QString& server, const QString& slot, const QString& text);
// Writes one datagram to the named mailbox; false when there is none or it was not written whole.
// Waits a little for room when the reader is behind, never long.
bool WriteMailSlot(const QString& server, const QString& slot, const QByteArray& datagram);
