#pragma once
// Shared by the Simulator*.cpp files only: CAPI command and info values, an application's and a call's state.
#include "Simulator.h"

#include <QString>

namespace capictl {

// CAPI 2.0 commands and subcommands.
enum : quint8 {
    ALERT = 0x01, CONNECT = 0x02, CONNECT_ACTIVE = 0x03, DISCONNECT = 0x04, LISTEN = 0x05, INFO = 0x08,
    SELECT_B_PROTOCOL = 0x41, FACILITY = 0x80, CONNECT_B3 = 0x82, CONNECT_B3_ACTIVE = 0x83,
    DISCONNECT_B3 = 0x84, DATA_B3 = 0x86, RESET_B3 = 0x87, CONNECT_B3_T90_ACTIVE = 0x88, MANUFACTURER = 0xFF
};
enum : quint8 { REQ = 0x80, CONF = 0x81, IND = 0x82, RESP = 0x83 };

// CAPI info values the simulator gives.
enum : quint16 {
    AlertAlreadySent = 0x0003,
    FlagsIgnored = 0x0002,
    IllegalApplication = 0x1101,
    QueueFull = 0x1103,
    WrongState = 0x2001,
    IllegalAddress = 0x2002,
    BadParameter = 0x2007,
    FlagsNotSupported = 0x300A,
    FacilityNotSupported = 0x300B,
    DataLengthNotSupported = 0x300C,
    ResetNotSupported = 0x300D,
    ServiceNotSupported = 0x300E,
    AnotherApplication = 0x3304,
};

// The address field of a message: controller, PLCI or NCCI, by how many parts are set.
QString addressField(quint32 address);

struct Simulator::App {
    int connection = 0;
    int id = 0; // 0 until registered (the control connection never is)
    int maxBlocks = 0;
    int maxLen = 0;
    struct Listen {
        quint32 infoMask = 0;
        quint32 cipMask = 0;
        quint32 cipMask2 = 0;
    };
    std::map<quint32, Listen> listens; // by controller
    bool released = false;
    quint16 number = 0;
    std::set<std::pair<quint8, quint16>> unanswered; // indications sent, by command and number
    FrameReader reader;
};

struct Simulator::Call {
    int number = 0;
    CallPlan plan;
    std::vector<int16_t> audio;
    CallState state = CallState::Scheduled;
    quint32 plci = 0;
    std::map<int, LegState> legs; // per application connection
    int owner = 0;                // connection of the application that took the call
    bool alerted = false;
    std::optional<quint16> rejected;
    std::set<quint64> timers;
    quint64 ringTimer = 0;
    quint64 hangupTimer = 0;
    // B channel, with the application that took the call.
    quint32 ncci = 0;
    B3State b3 = B3State::None;
    qint64 t0Us = -1;
    int blockSize = 0;
    quint16 nextHandle = 0;
    std::set<quint16> indications; // DATA_B3_IND handles not yet answered
    std::deque<std::pair<qint64, QByteArray>> backlog; // caller blocks waiting for the window
    std::deque<Sending> sending;   // accepted DATA_B3_REQ, until aired
    qint64 lineFreeUs = 0;
    bool dtmfListening = false;
    quint32 dtmfAddress = 0;
    std::vector<KeyState> keys;
    std::map<qint64, std::vector<int16_t>> tones; // in-band key tones by first sample
    WaveWriter wave;
    std::optional<quint16> pendingDisconnect; // DISCONNECT_IND owed to the owner after DISCONNECT_B3_RESP
};

} // namespace capictl
