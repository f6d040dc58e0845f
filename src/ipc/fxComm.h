#pragma once
// Hands a short text to the program whose application window has a given class and
// title. A program's receiver (TfxCommRX) listens on a Unix-domain stream socket named after that
// class and title (e.g. "TApplication.Rufwart") in the private runtime directory; a sender
// (TfxCommTX) connects, hands the text to the socket and returns without waiting for the receiver.
//
// Use: the program creates one TfxCommRX with its name as the window title and sets OnCommReceived;
// to send, set RxWindowName on a TfxCommTX and call Send. A send to a receiver of this same process
// calls its handler directly, inside Send. A receiver that does not take the text (stopped, its queue
// full) loses it, with one warning line; the sender never waits for it.
// Wire: the text's bytes (TextCodec), at most 255 characters, then a zero byte; the answer is one byte.
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class NameLock;
class QLocalServer;
class QLocalSocket;

using TCommReceivedEvent = std::function<void(QObject* Sender, const QString& sMessage)>;

class TfxCommRX : public QObject {
    Q_OBJECT
public:
    explicit TfxCommRX(const QString& windowTitle, QObject* parent = nullptr,
                       const QString& windowClass = QStringLiteral("TApplication"));
    ~TfxCommRX() override;

    QString Version() const { return QStringLiteral("Beta 0.11"); }
    QString WindowClass() const { return m_class; }
    QString WindowTitle() const { return m_title; }
    // False when the name is held by a running program already or the socket could not be made.
    bool Listening() const;

    TCommReceivedEvent OnCommReceived;

    // The socket file of a window; empty when the names cannot form one.
    static QString SocketPath(const QString& windowClass, const QString& windowTitle);
    // This process's listening receiver of that window, if any.
    static TfxCommRX* Find(const QString& windowClass, const QString& windowTitle);

    // Runs the handler with a received text; the text is cut at its first zero byte.
    void Deliver(const QString& text);

private:
    void AcceptConnections();
    void ReadFrom(QLocalSocket* socket);

    QString m_class;
    QString m_title;
    std::unique_ptr<NameLock> m_lock;
    QLocalServer* m_server = nullptr;
    QList<QPointer<QLocalSocket>> m_clients;
};

class TfxCommTX : public QObject {
    Q_OBJECT
public:
    explicit TfxCommTX(QObject* parent = nullptr);
    ~TfxCommTX() override;

    QString Version() const { return QStringLiteral("Beta 0.10"); }
    QString RxClassName() const { return m_rxClassName; }
    void SetRxClassName(const QString& value); // cut to 255 characters; resets the sender
    QString RxWindowName() const { return m_rxWindowName; }
    void SetRxWindowName(const QString& value);
    bool Active() const { return m_active; }
    void SetActive(bool value); // true looks the receiver up; false forgets it
    // Hands at most the first 255 characters (up to a zero character) to the receiver and returns at
    // once; to a receiver of this process, the handler has run when it returns. Without a receiver
    // nothing is sent and nothing is reported.
    void Send(const QString& text);

    // The text a receiver gets for a sent text.
    static QString CutText(const QString& text);

private:
    bool Connect();

    QString m_rxClassName = QStringLiteral("TApplication");
    QString m_rxWindowName;
    bool m_active = false;
    QPointer<TfxCommRX> m_local;            // the receiver found in this process
    std::unique_ptr<QLocalSocket> m_socket; // the connection to a receiver elsewhere
};
