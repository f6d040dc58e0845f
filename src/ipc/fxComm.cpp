#include "ipc/fxComm.h"

#include "ipc/IpcRuntime.h"
#include "platform/TextCodec.h"

#include <QDebug>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QVariant>

namespace {

constexpr int MaxTextLength = 255;
// The most bytes 255 characters take in UTF-8 (three per UTF-16 unit), a mark and the zero byte;
// a sender that writes more without a zero byte is cut off here.
constexpr qint64 MaxFrameBytes = 3 * MaxTextLength + 3 + 1;
constexpr int MaxClients = 16;        // connections served at once; more are turned away
constexpr int ClientTimeoutMs = 5000; // a client that sends no whole text in this time is dropped
const char* const AnsweredProperty = "fxCommAnswered";

QList<TfxCommRX*>& allReceivers()
{
    static QList<TfxCommRX*> all; // main thread only
    return all;
}

QString cutAtZero(const QString& text)
{
    const qsizetype zero = text.indexOf(QChar(0));
    return zero < 0 ? text : text.left(zero);
}

} // namespace

// ---- TfxCommRX

TfxCommRX::TfxCommRX(const QString& windowTitle, QObject* parent, const QString& windowClass)
    : QObject(parent), m_class(windowClass), m_title(windowTitle)
{
    allReceivers().append(this);
    const QString path = SocketPath(m_class, m_title);
    if (path.isEmpty()) return;
    m_lock = std::make_unique<NameLock>(path);
    if (!m_lock->held()) {
        qWarning().noquote() << "copy-data receiver" << path << "is held by another program";
        return;
    }
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    m_server->setMaxPendingConnections(MaxClients);
    QLocalServer::removeServer(path); // a dead holder's leftover: the lock says nobody else has it
    if (!m_server->listen(path)) {
        qWarning().noquote() << "copy-data receiver" << path << m_server->errorString();
        delete m_server;
        m_server = nullptr;
        return;
    }
    connect(m_server, &QLocalServer::newConnection, this, &TfxCommRX::AcceptConnections);
}

TfxCommRX::~TfxCommRX()
{
    allReceivers().removeAll(this);
    delete m_server; // removes the socket file while the lock is still held
    m_server = nullptr;
}

bool TfxCommRX::Listening() const
{
    return m_server && m_server->isListening();
}

QString TfxCommRX::SocketPath(const QString& windowClass, const QString& windowTitle)
{
    const QString dir = IpcRuntime::directory();
    if (dir.isEmpty() || windowClass.isEmpty() || windowTitle.isEmpty()) return {};
    const QString path =
        dir + '/' + IpcRuntime::encodeName(windowClass) + '.' + IpcRuntime::encodeName(windowTitle);
    return path.toLocal8Bit().size() <= IpcRuntime::MaxSocketPath ? path : QString();
}

TfxCommRX* TfxCommRX::Find(const QString& windowClass, const QString& windowTitle)
{
    for (TfxCommRX* rx : allReceivers())
        if (rx->m_class == windowClass && rx->m_title == windowTitle && rx->Listening()) return rx;
    return nullptr;
}

void TfxCommRX::Deliver(const QString& text)
{
    if (!OnCommReceived) return;
    try {
        OnCommReceived(this, cutAtZero(text));
    } catch (const std::exception& e) {
        qWarning().noquote() << "copy-data handler failed:" << e.what();
    }
}

void TfxCommRX::AcceptConnections()
{
    while (m_server && m_server->hasPendingConnections()) {
        QLocalSocket* client = m_server->nextPendingConnection();
        m_clients.removeAll(nullptr);
        if (m_clients.size() >= MaxClients) {
            client->abort();
            client->deleteLater();
            continue;
        }
        m_clients.append(client);
        connect(client, &QLocalSocket::readyRead, this, [this, client] { ReadFrom(client); });
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        QTimer::singleShot(ClientTimeoutMs, client, [client] { client->abort(); });
        ReadFrom(client);
    }
}

void TfxCommRX::ReadFrom(QLocalSocket* socket)
{
    if (socket->property(AnsweredProperty).toBool()) return;
    const QByteArray waiting = socket->peek(MaxFrameBytes);
    const qsizetype zero = waiting.indexOf('\0');
    if (zero < 0 && waiting.size() < MaxFrameBytes) return; // the rest is still on its way
    const QByteArray bytes =
        socket->read(zero < 0 ? MaxFrameBytes : zero + 1).left(zero < 0 ? MaxFrameBytes : zero);
    socket->setProperty(AnsweredProperty, true);

    QPointer<QLocalSocket> guard(socket);
    Deliver(TextCodec::decode(bytes).left(MaxTextLength));
    if (!guard) return;
    // The answer releases the waiting sender.
    guard->write(QByteArray(1, '\x01'));
    guard->flush();
    guard->disconnectFromServer();
}

// ---- TfxCommTX

TfxCommTX::TfxCommTX(QObject* parent) : QObject(parent) {}

TfxCommTX::~TfxCommTX() = default;

void TfxCommTX::SetRxClassName(const QString& value)
{
    m_rxClassName = value.left(MaxTextLength);
    SetActive(false);
}

void TfxCommTX::SetRxWindowName(const QString& value)
{
    m_rxWindowName = value.left(MaxTextLength);
    SetActive(false);
}

void TfxCommTX::SetActive(bool value)
{
    m_local = nullptr;
    m_socket.reset();
    m_active = value && !m_rxClassName.isEmpty() && !m_rxWindowName.isEmpty() && Connect();
}

bool TfxCommTX::Connect()
{
    m_local = TfxCommRX::Find(m_rxClassName, m_rxWindowName);
    if (m_local) return true;
    const QString path = TfxCommRX::SocketPath(m_rxClassName, m_rxWindowName);
    if (path.isEmpty()) return false;
    m_socket = std::make_unique<QLocalSocket>();
    m_socket->connectToServer(path);
    // A receiver with room in its queue of connections takes us at once; one whose queue is full
    // (stopped, or hung) is not waited for.
    if (m_socket->state() == QLocalSocket::ConnectedState) return true;
    if (m_socket->state() == QLocalSocket::ConnectingState)
        qWarning().noquote() << "copy-data receiver" << m_rxWindowName << "takes nothing: text dropped";
    m_socket.reset();
    return false;
}

QString TfxCommTX::CutText(const QString& text)
{
    QString cut = cutAtZero(text.left(MaxTextLength));
    // Never half a character: a pair of UTF-16 units cut after its first unit loses that unit too.
    if (!cut.isEmpty() && cut.back().isHighSurrogate()) cut.chop(1);
    return cut;
}

void TfxCommTX::Send(const QString& text)
{
    if (!m_active) SetActive(true);
    if (!m_active) return;
    // Each connection carries one text; a later send to the same receiver connects anew.
    if (!m_local && !m_socket && !Connect()) {
        m_active = false;
        return;
    }
    const QString cut = CutText(text);
    if (m_local) {
        // Our own window: the handler runs here and now, inside the send.
        m_local->Deliver(cut);
        return;
    }
    // The text goes into the receiver's socket queue and the send returns: a receiver that is stopped
    // or busy must never hold up the sender, whose main thread carries audio. The kernel keeps the
    // bytes for the receiver after this side closes.
    const std::unique_ptr<QLocalSocket> socket = std::move(m_socket);
    const QByteArray frame = TextCodec::encode(cut) + '\0';
    const bool handedOver = socket->state() == QLocalSocket::ConnectedState &&
                            socket->write(frame) == frame.size() && socket->flush() &&
                            socket->bytesToWrite() == 0;
    if (!handedOver) qWarning().noquote() << "copy-data receiver" << m_rxWindowName << "takes nothing: text dropped";
    socket->abort();
}
