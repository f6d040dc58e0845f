#pragma once
// The simulated controller and network: registration and profile for the library, the CAPI 2.0
// messages of incoming calls per application, B-channel audio at line pace, keys, clearing. It knows
// nothing of sockets or timers: a host feeds it bytes and runs its timed tasks, so tests and the fuzz
// target drive it without a network or a clock.
#include "FrameReader.h"
#include "LineCodec.h"
#include "CallPlan.h"
#include "Transcript.h"
#include "WaveFile.h"

#include <QByteArray>
#include <QString>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace capictl {

struct Profile {
    int controllers = 1;
    int bChannels = 2;
    std::vector<int> controllerChannels; // B channels of controller 1, 2, ...; bChannels where missing
    quint32 globalOptions = 0x19; // internal controller (0), DTMF (3), supplementary services (4)
    quint32 b1Protocols = 0x3;    // 64 kbit/s HDLC, 64 kbit/s bit-transparent
    quint32 b2Protocols = 0x3;    // X.75, transparent
    quint32 b3Protocols = 0x1;    // transparent
    quint32 supplementaryServices = 0x3; // hold/retrieve (0), terminal portability (1)

    int channels(int controller) const;
    bool dtmf() const { return globalOptions & 0x08; }
    bool supplementary() const { return globalOptions & 0x10; }
    // The 64-byte profile of a controller; controller 0 carries only the number of controllers.
    QByteArray bytes(int controller) const;
};

class SimulatorHost {
public:
    virtual ~SimulatorHost() = default;
    // Line time in microseconds; inside a timed task it is the time the task was due.
    virtual qint64 nowUs() = 0;
    virtual quint64 schedule(qint64 atUs, std::function<void()> task) = 0;
    virtual void cancel(quint64 id) = 0;
    virtual void send(int connection, const QByteArray& bytes) = 0;
    virtual void close(int connection) = 0;
};

// The far end of calls with CallPlan::network set: told what the applications did with a call, it
// gives the caller's audio as the line needs it and takes the application's as it goes out.
class NetworkSide {
public:
    virtual ~NetworkSide() = default;
    virtual void alerted(int call) = 0;
    virtual void answered(int call) = 0;
    // The call is over on the controller's side (not called for hangup()); reason as in DISCONNECT_IND.
    virtual void ended(int call, quint16 reason) = 0;
    // The caller's next count samples of line time.
    virtual void callerAudio(int call, int16_t* samples, int count) = 0;
    // A block of the application's audio goes on the line; its DATA_B3_CONF follows after its air time.
    virtual void transmit(int call, const std::vector<int16_t>& samples) = 0;
};

struct SimulatorConfig {
    Profile profile;
    int firstApplId = 1;
    int lastApplId = 1023;
    QString outputDir; // per-call WAVE files of the application's audio; empty: none
};

class Simulator {
public:
    Simulator(SimulatorHost& host, Transcript& transcript, SimulatorConfig config);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    void setNetwork(NetworkSide* network) { network_ = network; }

    void connectionOpened(int connection);
    void dataReceived(int connection, const QByteArray& bytes);
    void connectionClosed(int connection);

    // Offers the call plan.atMs after fromUs (line time; default now). Returns the call number, or 0
    // and the error.
    int placeCall(const CallPlan& plan, QString* error, std::optional<qint64> fromUs = std::nullopt);
    // The caller hangs up now (a ringing call is withdrawn) with the reason, or the call's own.
    bool hangup(int callNumber, std::optional<quint16> reason, QString* error);
    // The caller presses keys now, one after another (tone length plus 60 ms apart).
    bool pressKeys(int callNumber, const QString& digits, QString* error);
    QString status() const;
    // True while a registered application has not yet answered an indication.
    bool awaitingResponses() const;

private:
    struct App;
    struct Call;
    enum class LegState { Offered, Active, DisconnectSent };
    enum class B3State { None, IndSent, Active, DisconnectSent };
    enum class CallState { Scheduled, Offered, Connected, Ended };
    struct Sending {
        quint16 handle;
        quint16 number;
        QByteArray data;
        quint16 info;
        quint64 timer;
    };
    struct KeyState {
        KeyPress key;
        enum { Open, InBand, Done } state = Open;
    };

    App* app(int connection);
    Call* call(int number);
    Call* callByPlci(quint32 plci);
    Call* callByNcci(quint32 ncci);

    // Frames and the library's own requests.
    void handleFrame(int connection, const QByteArray& message);
    void handleRegister(App& app, const QByteArray& message);
    void handleProfile(App& app, const QByteArray& message);
    void release(App& app, const QString& how);

    // CAPI messages from an application.
    void handleMessage(App& app, const QByteArray& message);
    void listenReq(App& app, const QByteArray& m);
    // The PLCI of a request and its call; info set when malformed or not the application's call.
    Call* plciRequest(App& app, const QByteArray& m, quint32* plci, quint16* info);
    void alertReq(App& app, const QByteArray& m);
    void connectResp(App& app, const QByteArray& m);
    void connectB3Resp(App& app, const QByteArray& m);
    void dataB3Req(App& app, const QByteArray& m);
    void dataB3Resp(App& app, const QByteArray& m);
    void disconnectB3Req(App& app, const QByteArray& m);
    void disconnectB3Resp(App& app, const QByteArray& m);
    void disconnectReq(App& app, const QByteArray& m);
    void disconnectResp(App& app, const QByteArray& m);
    void facilityReq(App& app, const QByteArray& m);
    void plainResp(App& app, const QByteArray& m);
    void unservedReq(App& app, const QByteArray& m);

    // Messages to an application.
    void sendMessage(App& app, quint8 command, quint8 sub, quint16 number, const QByteArray& params,
                     QStringList fields, const QByteArray& payload = {});
    // The CONF to a request, with the request's number (and data handle or facility selector).
    void confirm(App& app, const QByteArray& request, quint32 address, quint16 info);
    void logIn(App& app, const QByteArray& m, QStringList fields);
    void error(int appl, const QString& text, const QByteArray& m = {});
    void event(const QString& name, QStringList fields, std::optional<qint64> atUs = std::nullopt);
    quint16 nextNumber(App& app);

    // The network side of a call.
    void offer(Call& c);
    void accept(Call& c, App& app);
    void startAudio(Call& c);
    void sendBlock(Call& c, qint64 index);
    void deliverBlocks(Call& c);
    void renderKeys(Call& c, qint64 endSample);
    void deliverKey(Call& c, int index);
    void airDone(Call& c);
    void endCall(Call& c, const QString& by, quint16 reason);
    void disconnectLeg(Call& c, App& app, quint16 reason);
    void stopB3(Call& c);
    void forgetCall(Call& c);
    void armKey(Call& c, int index);
    // Runs the task at line time atUs, unless the call is gone by then.
    quint64 at(Call& c, qint64 atUs, std::function<void(Call&)> task);
    void cancel(Call& c, quint64& timer);
    quint32 allocatePlci(int controller) const;
    int busyChannels(int controller) const;
    // When block index of the caller's audio goes to the application.
    qint64 blockDueUs(const Call& c, qint64 index) const;
    NetworkSide* network(const Call& c) const; // for network calls only

    NetworkSide* network_ = nullptr;
    SimulatorHost& host_;
    Transcript& transcript_;
    SimulatorConfig config_;
    std::map<int, std::unique_ptr<App>> apps_;
    std::map<int, std::unique_ptr<Call>> calls_;
    std::set<int> usedIds_;
    int nextId_;
    int nextCall_ = 1;
};

} // namespace capictl
