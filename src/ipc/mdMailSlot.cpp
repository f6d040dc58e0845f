#include "ipc/mdMailSlot.h"

#include "ipc/IpcRuntime.h"
#include "platform/TextCodec.h"

#include <QDebug>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QThread>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int PollIntervalMs = 100; // how often an idle wait thread looks at its terminate flag

// CRC-16 table of the reflected polynomial 0xA001, except for entries 18, 26, 55 and 211, which the
// frame format has always carried as they stand here.
// clang-format off
constexpr std::array<quint16, 256> crcTable = {
    0x0000, 0xC0C1, 0xC181, 0x0140, 0xC301, 0x03C0, 0x0280, 0xC241,
    0xC601, 0x06C0, 0x0780, 0xC741, 0x0500, 0xC5C1, 0xC481, 0x0440,
    0xCC01, 0x0CC0, 0x0080, 0xCD41, 0x0F00, 0xCFC1, 0xCE81, 0x0E40,
    0x0A00, 0xCAC1, 0xC881, 0x0B40, 0xC901, 0x09C0, 0x0880, 0xC841,
    0xD801, 0x18C0, 0x1980, 0xD941, 0x1B00, 0xDBC1, 0xDA81, 0x1A40,
    0x1E00, 0xDEC1, 0xDF81, 0x1F40, 0xDD01, 0x1DC0, 0x1C80, 0xDC41,
    0x1400, 0xD4C1, 0xD581, 0x1540, 0xD701, 0x17C0, 0x1680, 0x0641,
    0xD201, 0x12C0, 0x1380, 0xD341, 0x1100, 0xD1C1, 0xD081, 0x1040,
    0xF001, 0x30C0, 0x3180, 0xF141, 0x3300, 0xF3C1, 0xF281, 0x3240,
    0x3600, 0xF6C1, 0xF781, 0x3740, 0xF501, 0x35C0, 0x3480, 0xF441,
    0x3C00, 0xFCC1, 0xFD81, 0x3D40, 0xFF01, 0x3FC0, 0x3E80, 0xFE41,
    0xFA01, 0x3AC0, 0x3B80, 0xFB41, 0x3900, 0xF9C1, 0xF881, 0x3840,
    0x2800, 0xE8C1, 0xE981, 0x2940, 0xEB01, 0x2BC0, 0x2A80, 0xEA41,
    0xEE01, 0x2EC0, 0x2F80, 0xEF41, 0x2D00, 0xEDC1, 0xEC81, 0x2C40,
    0xE401, 0x24C0, 0x2580, 0xE541, 0x2700, 0xE7C1, 0xE681, 0x2640,
    0x2200, 0xE2C1, 0xE381, 0x2340, 0xE101, 0x21C0, 0x2080, 0xE041,
    0xA001, 0x60C0, 0x6180, 0xA141, 0x6300, 0xA3C1, 0xA281, 0x6240,
    0x6600, 0xA6C1, 0xA781, 0x6740, 0xA501, 0x65C0, 0x6480, 0xA441,
    0x6C00, 0xACC1, 0xAD81, 0x6D40, 0xAF01, 0x6FC0, 0x6E80, 0xAE41,
    0xAA01, 0x6AC0, 0x6B80, 0xAB41, 0x6900, 0xA9C1, 0xA881, 0x6840,
    0x7800, 0xB8C1, 0xB981, 0x7940, 0xBB01, 0x7BC0, 0x7A80, 0xBA41,
    0xBE01, 0x7EC0, 0x7F80, 0xBF41, 0x7D00, 0xBDC1, 0xBC81, 0x7C40,
    0xB401, 0x74C0, 0x7580, 0xB541, 0x7700, 0xB7C1, 0xB681, 0x7640,
    0x7200, 0xB2C1, 0xB381, 0x7340, 0xB101, 0x71C0, 0x7080, 0xB041,
    0x5000, 0x90C1, 0x9181, 0x5140, 0x9301, 0x53C0, 0x5280, 0x9241,
    0x9601, 0x56C0, 0x5780, 0x9741, 0x5500, 0x95C1, 0x9481, 0x5440,
    0x9C01, 0x5CC0, 0x5D80, 0x9041, 0x5F00, 0x9FC1, 0x9E81, 0x5E40,
    0x5A00, 0x9AC1, 0x9B81, 0x5B40, 0x9901, 0x59C0, 0x5880, 0x9841,
    0x8801, 0x48C0, 0x4980, 0x8941, 0x4B00, 0x8BC1, 0x8A81, 0x4A40,
    0x4E00, 0x8EC1, 0x8F81, 0x4F40, 0x8D01, 0x4DC0, 0x4C80, 0x8C41,
    0x4400, 0x84C1, 0x8581, 0x4540, 0x8701, 0x47C0, 0x4680, 0x8641,
    0x8201, 0x42C0, 0x4380, 0x8341, 0x4100, 0x81C1, 0x8081, 0x4040,
};
// clang-format on

QByteArray hex4(quint16 value)
{
    return QByteArray::number(value, 16).toUpper().rightJustified(4, '0');
}

bool socketAddress(const QString& path, sockaddr_un& address)
{
    const QByteArray bytes = path.toLocal8Bit();
    if (bytes.isEmpty() || bytes.size() > IpcRuntime::MaxSocketPath) return false;
    address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, bytes.constData(), static_cast<size_t>(bytes.size()));
    return true;
}

void closeHandle(int* fd)
{
    if (*fd >= 0) close(*fd);
    delete fd;
}

} // namespace

// Watches the socket and hands one delivery step at a time to the main thread.
class TmdMailSlotWaitThread : public QThread {
public:
    TmdMailSlotWaitThread(TmdCustomMailSlot* owner, std::shared_ptr<int> handle)
        : m_owner(owner), m_handle(std::move(handle))
    {}
    // Main thread: a hand-over still queued is dropped, and the thread ends after its current wait.
    void cancel()
    {
        m_handover->cancelled = true;
        requestInterruption();
    }

protected:
    void run() override
    {
        setPriority(QThread::LowestPriority);
        while (!isInterruptionRequested()) {
            pollfd watch{*m_handle, POLLIN, 0};
            const int ready = poll(&watch, 1, PollIntervalMs);
            if (ready <= 0 || isInterruptionRequested()) continue;
            const auto handover = m_handover;
            TmdCustomMailSlot* owner = m_owner;
            QMetaObject::invokeMethod(
                owner,
                [owner, handover] {
                    if (!handover->cancelled) owner->DeliveryStep();
                    handover->done.release();
                },
                Qt::QueuedConnection);
            while (!handover->done.tryAcquire(1, PollIntervalMs))
                if (isInterruptionRequested()) return;
        }
    }

private:
    struct Handover {
        QSemaphore done;
        bool cancelled = false; // read and written in the main thread only
    };
    TmdCustomMailSlot* m_owner;
    std::shared_ptr<int> m_handle;
    std::shared_ptr<Handover> m_handover = std::make_shared<Handover>();
};

EmdMailSlot::EmdMailSlot(const QString& message, int cause)
    : std::runtime_error(message.toStdString()), m_cause(cause)
{}

// ---- TmdCustomMailSlot

TmdCustomMailSlot::TmdCustomMailSlot(QObject* parent) : QObject(parent)
{
    connect(this, &QObject::objectNameChanged, this, &TmdCustomMailSlot::FollowName);
}

TmdCustomMailSlot::~TmdCustomMailSlot()
{
    // Whoever set the handlers may be gone already; an owner that wants the event closes first.
    OnClose = nullptr;
    CloseSlot();
}

void TmdCustomMailSlot::SetServer(const QString& value)
{
    if (value.compare(m_server, Qt::CaseInsensitive) == 0) return;
    m_server = value;
    if (m_active) OpenSlot();
}

void TmdCustomMailSlot::SetSlot(const QString& value)
{
    m_slotSet = true;
    if (value.compare(m_slot, Qt::CaseInsensitive) == 0) return;
    m_slot = value;
    if (m_active) OpenSlot();
}

void TmdCustomMailSlot::FollowName(const QString& name)
{
    if (m_slotSet || name.compare(m_slot, Qt::CaseInsensitive) == 0) return;
    m_slot = name;
    if (m_active) OpenSlot();
}

void TmdCustomMailSlot::SetMaxSize(qint32 value)
{
    if (value == m_maxSize) return;
    m_maxSize = value;
    if (m_active) OpenSlot();
}

void TmdCustomMailSlot::SetActive(bool value)
{
    if (value)
        OpenSlot();
    else
        CloseSlot();
}

QString TmdCustomMailSlot::SocketPath(const QString& slot)
{
    const QString dir = IpcRuntime::directory();
    if (dir.isEmpty() || slot.isEmpty()) return {};
    // Mailslot names ignore case; the folded name is the file's name.
    const QString path = dir + QStringLiteral("/mailslot+") + IpcRuntime::encodeName(slot.toCaseFolded());
    return path.toLocal8Bit().size() <= IpcRuntime::MaxSocketPath ? path : QString();
}

void TmdCustomMailSlot::OpenSlot()
{
    if (m_active) CloseSlot();
    // Only this machine's mailboxes can be created, and only under a usable name.
    if (m_server != QLatin1String(".") || m_slot.isEmpty())
        MailSlotError(QStringLiteral("Bad mailslot name"), MailSlotCause::BadPathname);
    if (IpcRuntime::directory().isEmpty()) MailSlotError(QStringLiteral("Cannot open mailslot"), EACCES);
    const QString path = SocketPath(m_slot);
    sockaddr_un address{};
    if (!socketAddress(path, address))
        MailSlotError(QStringLiteral("Bad mailslot name"), MailSlotCause::BadPathname);

    auto lock = std::make_unique<NameLock>(path);
    if (lock->heldElsewhere())
        MailSlotError(QStringLiteral("Mailslot allready exists"), MailSlotCause::AlreadyExists);
    if (!lock->held()) MailSlotError(QStringLiteral("Cannot open mailslot"), errno);

    std::shared_ptr<int> handle(new int(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)), closeHandle);
    if (*handle < 0) MailSlotError(QStringLiteral("Cannot open mailslot"), errno);
    // Holding the lock makes a socket file still there a leftover of a holder that died.
    unlink(address.sun_path);
    const int on = 1;
    if (bind(*handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        chmod(address.sun_path, 0600) != 0 ||
        setsockopt(*handle, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
        const int cause = errno;
        unlink(address.sun_path);
        MailSlotError(QStringLiteral("Cannot open mailslot"), cause);
    }

    m_handle = std::move(handle);
    m_lock = std::move(lock);
    m_path = path;
    m_active = true;
    DoOpen();
    if (!m_waitThread && m_active) {
        m_waitThread = std::make_unique<TmdMailSlotWaitThread>(this, m_handle);
        m_waitThread->start();
    }
}

void TmdCustomMailSlot::CloseSlot()
{
    if (!m_active) return;
    if (m_waitThread) {
        // The thread gives up a pending hand-over by itself, so waiting here cannot block on us.
        m_waitThread->cancel();
        m_waitThread->wait();
        m_waitThread.reset();
    }
    // The socket file goes before the lock, so it is never someone else's that is removed.
    unlink(m_path.toLocal8Bit().constData());
    m_handle.reset();
    m_lock.reset();
    m_path.clear();
    m_active = false;
    DoClose();
}

void TmdCustomMailSlot::DoOpen()
{
    if (OnOpen) OnOpen(this);
}

void TmdCustomMailSlot::DoClose()
{
    if (OnClose) OnClose(this);
}

void TmdCustomMailSlot::DoMessageAvail(const QByteArray& datagram)
{
    if (OnMessageAvail) OnMessageAvail(this, TextCodec::decode(datagram));
}

void TmdCustomMailSlot::MailSlotError(const QString& text, int cause)
{
    throw EmdMailSlot(text, cause);
}

void TmdCustomMailSlot::CheckSlotInfo()
{
    if (!m_active) MailSlotError(QStringLiteral("Not active"));
    // A peek with MSG_TRUNC tells the length of the next datagram without taking it.
    ssize_t size;
    do {
        size = recv(*m_handle, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    } while (size < 0 && errno == EINTR);
    if (size < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
        MailSlotError(QStringLiteral("Error in GetMailSlotInfo"), errno);
    m_messageCount = size < 0 ? 0 : 1;
    m_nextSize = size < 0 ? 0 : static_cast<qint32>(size);
}

void TmdCustomMailSlot::ReadMessage(QByteArray& msg)
{
    while (true) {
        CheckSlotInfo();
        if (m_messageCount == 0) MailSlotError(QStringLiteral("No messages waiting"));
        msg.resize(m_nextSize);
        iovec part{msg.data(), static_cast<size_t>(msg.size())};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))] = {};
        msghdr header{};
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        ssize_t read;
        do {
            read = recvmsg(*m_handle, &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        } while (read < 0 && errno == EINTR);
        if (read != m_nextSize) MailSlotError(QStringLiteral("Error reading message"), read < 0 ? errno : 0);

        // Only this user's own programs may speak here (the directory keeps others out already).
        const cmsghdr* credentials = CMSG_FIRSTHDR(&header);
        ucred sender{};
        const bool known =
            credentials && credentials->cmsg_level == SOL_SOCKET && credentials->cmsg_type == SCM_CREDENTIALS;
        if (known) std::memcpy(&sender, CMSG_DATA(credentials), sizeof sender);
        const bool ours = known && sender.uid == geteuid();
        if (ours && (m_maxSize == 0 || m_nextSize <= m_maxSize)) return;
        qDebug().noquote() << "mailslot" << m_slot << "dropped a datagram of" << m_nextSize << "bytes";
    }
}

void TmdCustomMailSlot::DeliveryStep()
{
    if (!m_active) return;
    try {
        QByteArray msg;
        ReadMessage(msg);
        DoMessageAvail(msg);
    } catch (const EmdMailSlot& e) {
        // Nothing left after dropped datagrams is no fault; a real read error is only worth a note.
        if (e.Message() != QLatin1String("No messages waiting"))
            qWarning().noquote() << "mailslot" << e.what();
    } catch (const std::exception& e) {
        qWarning().noquote() << "mailslot handler failed:" << e.what();
    }
}

// ---- TmdCustomSecureMail

void TmdCustomSecureMail::DoMessageAvail(const QByteArray& datagram)
{
    if (!SecureFrameValid(datagram)) {
        DoError(TextCodec::decode(datagram));
        return;
    }
    if (m_lastHeader && std::memcmp(m_lastHeader->data(), datagram.constData(), 8) == 0) {
        DoDuplicated();
        return;
    }
    if (!m_lastHeader) m_lastHeader = std::make_unique<std::array<char, 9>>();
    std::memcpy(m_lastHeader->data(), datagram.constData(), 8);
    (*m_lastHeader)[8] = '\0';
    TmdCustomMailSlot::DoMessageAvail(datagram.mid(8));
}

void TmdCustomSecureMail::DoError(const QString& msg)
{
    if (OnError) OnError(this, msg);
}

void TmdCustomSecureMail::DoDuplicated()
{
    if (OnDuplicated) OnDuplicated(this);
}

// ---- frames and writing

const std::array<quint16, 256>& MailSlotCrc16Table()
{
    return crcTable;
}

quint16 MailSlotCrc16(const QByteArray& bytes)
{
    quint16 crc = 0;
    for (const char b : bytes) crc = (crc >> 8) ^ crcTable[(crc ^ static_cast<unsigned char>(b)) & 0xFF];
    return crc;
}

QByteArray BuildSecureFrame(quint16 id, const QByteArray& payload)
{
    return hex4(id) + hex4(MailSlotCrc16(payload)) + payload;
}

bool SecureFrameValid(const QByteArray& datagram)
{
    return datagram.size() >= 8 && datagram.mid(4, 4) == hex4(MailSlotCrc16(datagram.mid(8)));
}

bool SendSecureMail(const QString& server, const QString& slot, const QString& text)
{
    // A fresh id per frame, never the one just used, so the reader takes a repeated text as new.
    static std::atomic<int> lastId{-1};
    int id;
    do {
        id = static_cast<int>(QRandomGenerator::global()->bounded(0x10000));
    } while (id == lastId.exchange(id));
    return WriteMailSlot(server, slot, BuildSecureFrame(static_cast<quint16>(id), TextCodec::encode(text)));
}

bool WriteMailSlot(const QString& server, const QString& slot, const QByteArray& datagram)
{
    // "*" would reach every machine; this user's one reader of the name on this machine is all it finds.
    if (server != QLatin1String(".") && server != QLatin1String("*")) return false;
    sockaddr_un address{};
    if (!socketAddress(TmdCustomMailSlot::SocketPath(slot), address)) return false;
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // A reader whose queue is full (stopped, or behind) loses the datagram: the writer never waits.
    ssize_t written;
    do {
        written = sendto(fd, datagram.constData(), static_cast<size_t>(datagram.size()), MSG_NOSIGNAL | MSG_DONTWAIT,
                         reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (written < 0 && errno == EINTR);
    const bool full = written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    close(fd);
    if (full) qWarning().noquote() << "mailslot" << slot << "is full: datagram dropped";
    return written == datagram.size();
}
