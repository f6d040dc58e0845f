#pragma once
// The far side of SIP for the tests, on the same SIP stack but none of Rufleitung's code paths: a
// telephone that calls with an offer of its choice, plays audio as RTP, sends keys as
// telephone-events and records what it hears and every response it gets; and a registrar with
// digest authentication. Its stack runs on a thread (one per process); the test reads snapshots.
#include "LineCodec.h"
#include "ReLoop.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class SipCaller {
public:
    struct Options {
        QString to;                                        // request URI
        QString from = QStringLiteral("sip:0301234567@127.0.0.1");
        QString formats = QStringLiteral("8 PCMA,0 PCMU"); // "pt name" in offer order
        bool telephoneEvents = true;
        QByteArray headers;                                // extra header lines, each ending in CRLF
    };
    struct State {
        std::vector<int> provisional; // status codes of provisional responses
        int final = 0;                // final status of the INVITE (200 when answered)
        bool established = false;
        bool closed = false;
        bool closedByPeer = false;    // a BYE came
        int answeredPt = -1;          // the audio payload type of the SDP answer
        QByteArray answer;            // the SDP answer
        std::vector<int16_t> heard;   // audio received, in arrival order
        int packets = 0;
    };

    struct Registration {
        qint64 atMs = 0;     // since the registrar started
        bool authorized = false;
        int expires = -1;    // as requested
        int status = 0;      // the registrar's answer
    };

    SipCaller();
    ~SipCaller(); // hangs up what is left
    bool start(QString* error);

    // Places a call; returns its number.
    int call(const Options& options);
    void hangUp(int call);                           // CANCEL while it rings, BYE once answered
    void play(int call, std::vector<int16_t> samples); // audio paced out from the answer on
    void key(int call, char key);                    // one RFC 4733 event of 100 ms
    // Sends one RTP packet as it is (payload type and bytes), for hostile input.
    void raw(int call, int pt, QByteArray payload, quint32 timestamp);
    void stopAudio(int call);                        // no more RTP from this call

    State state(int call);

    // Serves REGISTER on the caller's own port: a digest challenge, then 200 with at most grant
    // seconds, 403 for a wrong password; 503 to everything while down.
    void serveRegistrar(const QString& user, const QString& password, int grant);
    void setRegistrarDown(bool down);
    std::vector<Registration> registrations();
    quint16 port() const;    // the UDP port it listens on
    quint16 tcpPort() const; // and the TCP one
    // Polls state(call) until done says so; false on time-out.
    bool waitFor(int call, const std::function<bool(const State&)>& done, int timeoutMs = 10000);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
