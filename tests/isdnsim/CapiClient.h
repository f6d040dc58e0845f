#pragma once
// A CAPI application for the tests: the real libcapi20 (through ~/.capi20rc) and its own message
// encoder and decoder (capiutils), so nothing of the simulator's message code is used on this side.
#include <QByteArray>
#include <capi20.h>
#include <capiutils.h>
#include <optional>

class CapiClient {
public:
    explicit CapiClient(unsigned maxConnections = 1, unsigned maxBlocks = 7, unsigned maxLen = 1024);
    ~CapiClient();
    CapiClient(const CapiClient&) = delete;
    CapiClient& operator=(const CapiClient&) = delete;

    unsigned registerResult() const { return registerResult_; }
    unsigned id() const { return id_; }

    // Sends a message built in a _cmsg (application id and, for requests, a number are filled in).
    unsigned put(_cmsg& message);
    // Sends raw bytes as a message, with the payload right after it (DATA_B3_REQ).
    unsigned putRaw(const QByteArray& message, const QByteArray& payload = {});
    // The next message within the time, decoded; nullopt when none came. The payload of a
    // DATA_B3_IND is copied to data().
    std::optional<_cmsg> get(int timeoutMs = 5000);
    // Skips messages until one with this command and subcommand arrives; answers DATA_B3_IND and
    // DISCONNECT_B3_IND on the way.
    std::optional<_cmsg> expect(_cbyte command, _cbyte subcommand, int timeoutMs = 5000);
    const QByteArray& data() const { return data_; }

    void listen(_cdword cipMask = 0x10012);
    // CONNECT_RESP (B1 1, B2 1, B3 0) to an offered call: Reject 0 accepts, 1 ignores.
    void connectResp(const _cmsg& offered, _cword reject);
    // Accepts the call and brings the B3 connection up; its NCCI, 0 on failure.
    _cdword answer(const _cmsg& offered);
    void respond(const _cmsg& indication); // the plain response to an indication
    unsigned sendData(_cdword ncci, const QByteArray& block, _cword handle);
    unsigned dtmfListen(_cdword address, bool on); // FACILITY_REQ DTMF start or stop listening
    void disconnect(_cdword plci);
    _cword nextNumber() { return ++number_ & 0x7FFF; }

private:
    unsigned id_ = 0;
    unsigned registerResult_ = 0;
    _cword number_ = 0;
    QByteArray data_;
};

// The content of a struct parameter of a decoded message.
QByteArray structContent(_cstruct s);
// A struct parameter for a _cmsg: length byte and content, kept alive by the caller.
QByteArray makeStruct(const QByteArray& content);
