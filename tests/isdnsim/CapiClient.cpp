/*
 * Wraps one libcapi20 application registration: the constructor registers and the destructor
 * releases, and every send goes through put, which stamps the application id and numbers requests.
 * Reception runs through get, which waits against a deadline, decodes with capiutils and copies
 * DATA_B3_IND payloads into data_. expect builds on get by skipping unwanted messages while
 * answering data and B3 clearing indications. answer chains these into call setup: CONNECT_RESP,
 * CONNECT_ACTIVE_IND, CONNECT_B3_IND with its CONNECT_B3_RESP, then CONNECT_B3_ACTIVE_IND. The two
 * free helpers read and build the length-prefixed struct parameters the messages carry.
 */
#include "CapiClient.h"

#include <QDeadlineTimer>
#include <QThread>
#include <algorithm>
#include <cstring>
#include <vector>

CapiClient::CapiClient(unsigned maxConnections, unsigned maxBlocks, unsigned maxLen)
{
    registerResult_ = capi20_register(maxConnections, maxBlocks, maxLen, &id_);
    // A failed registration leaves id_ 0, which the destructor reads as nothing to release.
    if (registerResult_ != 0) id_ = 0;
}

CapiClient::~CapiClient()
{
    if (id_ != 0) capi20_release(id_);
}

unsigned CapiClient::put(_cmsg& message)
{
    message.ApplId = static_cast<_cword>(id_);
    // Responses keep the number copied from their indication, and a request given its own number
    // keeps it.
    if (message.Subcommand == CAPI_REQ && message.Messagenumber == 0) message.Messagenumber = nextNumber();
    return capi_put_cmsg(&message);
}

unsigned CapiClient::putRaw(const QByteArray& message, const QByteArray& payload)
{
    // The library reads well past the message, whatever its length: give it room.
    std::vector<unsigned char> buffer(4096, 0);
    std::memcpy(buffer.data(), message.constData(), message.size());
    std::memcpy(buffer.data() + message.size(), payload.constData(), payload.size());
    // The buffer is zero-filled, so every byte past the message and payload reads as zero.
    return capi20_put_message(id_, buffer.data());
}

std::optional<_cmsg> CapiClient::get(int timeoutMs)
{
    // The library's wait ends early, without a message, when a signal reaches this process: the
    // wait goes on for the rest of its time.
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Each round waits only the time left, never below zero; e.g. 2500 ms left becomes 2 s and
        // 500000 µs.
        const qint64 left = std::max<qint64>(deadline.remainingTime(), 0);
        timeval timeout{time_t(left / 1000), suseconds_t(left % 1000 * 1000)};
        _cmsg message;
        if (capi20_waitformessage(id_, &timeout) == 0 && capi_get_cmsg(&message, id_) == 0) {
            if (message.Command == CAPI_DATA_B3 && message.Subcommand == CAPI_IND)
                data_ = QByteArray(reinterpret_cast<const char*>(message.Data), message.DataLength);
            return message;
        }
        if (deadline.hasExpired()) return std::nullopt;
        // Without this pause the loop would spin on a connection that reports readable but yields
        // no message.
        QThread::msleep(1); // a closed connection is readable at once, with nothing to read
    }
}

std::optional<_cmsg> CapiClient::expect(_cbyte command, _cbyte subcommand, int timeoutMs)
{
    // Each get gets the full timeout, so a steady stream of other messages can stretch the total
    // wait.
    while (auto message = get(timeoutMs)) {
        if (message->Command == command && message->Subcommand == subcommand) return message;
        const bool answered = message->Command == CAPI_DATA_B3 || message->Command == CAPI_DISCONNECT_B3;
        // These two indications are answered so the line is not held up; any other skipped message
        // is dropped unanswered.
        if (answered && message->Subcommand == CAPI_IND) respond(*message);
    }
    return std::nullopt;
}

void CapiClient::listen(_cdword cipMask)
{
    _cmsg message;
    capi_fill_LISTEN_REQ(&message, 0, 0, 1, 0, cipMask, 0, nullptr, nullptr);
    put(message);
}

void CapiClient::connectResp(const _cmsg& offered, _cword reject)
{
    _cmsg answer;
    // The offer's message number ties this response to its indication.
    capi_fill_CONNECT_RESP(&answer, 0, offered.Messagenumber, offered.adr.adrPLCI, reject, 1, 1, 0, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    put(answer);
}

_cdword CapiClient::answer(const _cmsg& offered)
{
    // Each step returns 0 if its indication does not come; CONNECT_B3_IND gets its own
    // CONNECT_B3_RESP rather than the plain respond.
    connectResp(offered, 0);
    const auto active = expect(CAPI_CONNECT_ACTIVE, CAPI_IND);
    if (!active) return 0;
    respond(*active);
    const auto b3 = expect(CAPI_CONNECT_B3, CAPI_IND);
    if (!b3) return 0;
    _cmsg message;
    capi_fill_CONNECT_B3_RESP(&message, 0, b3->Messagenumber, b3->adr.adrNCCI, 0, nullptr);
    put(message);
    const auto b3Active = expect(CAPI_CONNECT_B3_ACTIVE, CAPI_IND);
    if (!b3Active) return 0;
    respond(*b3Active);
    return b3->adr.adrNCCI;
}

void CapiClient::respond(const _cmsg& indication)
{
    _cmsg answer;
    capi_cmsg_header(&answer, id_, indication.Command, CAPI_RESP, indication.Messagenumber, indication.adr.adrNCCI);
    // DATA_B3 and FACILITY responses must echo these fields; other responses carry only the
    // header.
    if (indication.Command == CAPI_DATA_B3) answer.DataHandle = indication.DataHandle;
    if (indication.Command == CAPI_FACILITY) answer.FacilitySelector = indication.FacilitySelector;
    put(answer);
}

unsigned CapiClient::sendData(_cdword ncci, const QByteArray& block, _cword handle)
{
    _cmsg message;
    capi_fill_DATA_B3_REQ(&message, 0, 0, ncci, reinterpret_cast<unsigned char*>(const_cast<char*>(block.data())),
                          static_cast<_cword>(block.size()), handle, 0);
    return put(message);
}

unsigned CapiClient::dtmfListen(_cdword address, bool on)
{
    // Function 1 starts, 2 stops; tone and gap 40 ms, no characteristics.
    static QByteArray start = makeStruct(QByteArray("\x01\x00\x28\x00\x28\x00\x00", 7));
    static QByteArray stop = makeStruct(QByteArray("\x02\x00\x28\x00\x28\x00\x00", 7));
    _cmsg message;
    capi_fill_FACILITY_REQ(&message, 0, 0, address, 1, reinterpret_cast<unsigned char*>((on ? start : stop).data()));
    return put(message);
}

void CapiClient::disconnect(_cdword plci)
{
    _cmsg message;
    capi_fill_DISCONNECT_REQ(&message, 0, 0, plci, nullptr, nullptr, nullptr, nullptr);
    put(message);
}

QByteArray structContent(_cstruct s)
{
    if (!s || s[0] == 0) return {};
    // Length 0xFF escapes to a 16-bit little-endian length in the next two bytes, with content
    // from offset 3; e.g. FF 00 01 means 256 bytes.
    if (s[0] == 0xFF) return QByteArray(reinterpret_cast<const char*>(s + 3), s[1] | (s[2] << 8));
    return QByteArray(reinterpret_cast<const char*>(s + 1), s[0]);
}

QByteArray makeStruct(const QByteArray& content)
{
    // One length byte before the content; e.g. three bytes of content become four, starting with
    // 0x03.
    return QByteArray(1, static_cast<char>(content.size())) + content;
}
