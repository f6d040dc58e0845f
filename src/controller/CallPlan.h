#pragma once
// One incoming call as the network offers it: who calls whom, the law, the caller's audio, keys and
// hang-up. Its structs are what CONNECT_IND carries.
#include "LineCodec.h"

#include <QList>
#include <QString>
#include <optional>

namespace capictl {

enum class KeyMode { Auto, Facility, InBand };

struct KeyPress {
    QChar digit;
    qint64 atMs = 0; // after the answer
};

struct CallPlan {
    qint64 atMs = 0;       // when the call is offered (from the start, or from the command)
    QString called;        // called MSN
    QString calling;       // calling number digits; empty with "calling=" or none
    int typeOfNumber = 0;  // 0 unknown, 1 international, 2 national, 3 network, 4 subscriber, 6 abbreviated
    int presentation = 0;  // 0 allowed, 1 restricted, 2 not available
    int screening = 0;     // 0 user-provided not screened, 1 passed, 2 failed, 3 network-provided
    int cip = 1;           // CIP value offered
    Law law = Law::ALaw;
    QString audio;         // WAVE file the caller plays after the answer; empty: silence
    int blockSize = 1024;  // bytes per DATA_B3_IND, at most the application's maximum
    QList<KeyPress> keys;
    KeyMode keyMode = KeyMode::Auto;
    int toneMs = 100;      // in-band key length, at least 40
    int levelDbm0 = -10;   // in-band level of the low tone
    int twistDb = 0;       // high tone above the low one
    std::optional<qint64> hangupMs; // caller hangs up this long after the answer; none: never
    quint16 hangupReason = 0x3490;
    qint64 ringMs = 60000;           // unanswered calls are cleared after this
    quint16 ringReason = 0x3490;
    qint64 clearingMs = 0;           // the network's DISCONNECT_IND comes this late after the B3 end
    int controller = 1;
    // The caller is a real network's: its audio comes from the NetworkSide, it hangs up by hangup().
    bool network = false;

    // The bearer capability, calling and called party number structs as offered in CONNECT_IND.
    QByteArray bearerCapability() const;
    QByteArray callingPartyNumber() const;
    QByteArray calledPartyNumber() const;
    QByteArray highLayerCompatibility() const;
};

} // namespace capictl
