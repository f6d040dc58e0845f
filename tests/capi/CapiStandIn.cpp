// The stand-in library: see CapiStandIn.h. Plain C++ with POSIX sockets, no Qt, so that it can be
// loaded and unloaded like the real library.
#include "CapiStandIn.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace {

// Answered by capi20_get_message when nothing can be fetched or the line is closed, and by
// capi20_waitformessage when its timeout runs out.
constexpr unsigned QueueEmpty = 0x1104;
// capi20_put_message copies this many bytes from every message before it looks at the length word,
// so the caller must have at least this many readable bytes from the start of the message.
constexpr size_t ReadPerPut = 2173; // the real library copies this much from every message

// One message waiting for delivery. bytes is the message as queued. data is what
// capi20_get_message places behind a DATA_B3 IND. raw marks bytes that are copied into the receive
// buffer with no stamping or rewriting.
struct Queued {
    std::vector<unsigned char> bytes;
    bool raw = false;
    std::vector<unsigned char> data;
};

// Holds one registered application: its loopback socket pair, its pending messages and the receive
// buffer of the last fetch. window is the buffer size fixed by capi20_register. Each fetch frees
// and reallocates buffer, so a pointer handed out earlier is dead after the next
// capi20_get_message or after release.
struct Application {
    int fd = -1;     // ours, given out by capi20_fileno
    int peerFd = -1; // the "controller" end
    // Set by standin_close_line. From then on a wait is ready at once, and a fetch gives
    // QueueEmpty.
    bool closed = false;
    size_t window = 2048;
    std::deque<Queued> queue;
    unsigned char* buffer = nullptr; // the message handed out last
};

struct State {
    std::mutex mutex;
    std::condition_variable changed;
    unsigned installed = 0;
    // Profiles by controller number. A controller without an entry reads as 64 zero bytes.
    std::map<unsigned, std::array<unsigned char, 64>> profiles;
    char manufacturer[64] = "";
    char serial[8] = "";
    unsigned version[4] = {2, 0, 0, 0};
    unsigned registerResult = 0;
    unsigned nextId = 1;
    unsigned releaseResult = 0;
    unsigned putResult = 0;
    unsigned waitResult = 0;
    unsigned registerArgs[3] = {};
    unsigned blockingGets = 0;
    std::map<unsigned, Application> applications;
    std::vector<StandInMessage> puts;
};

// A function-local static, built on first use, so the state exists whichever entry point is called
// first.
State& state()
{
    static State s;
    return s;
}

// Reads a little-endian 16-bit word: bytes 0C 00 give 12.
uint16_t word(const unsigned char* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

void putWord(unsigned char* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// A loopback TCP connection, so that socket options and a closing peer behave as with the real one.
void connectPair(Application& app)
{
    // The zeroed address has port 0, so bind picks a free loopback port. getsockname then reads
    // that port back for the connect below.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        // On any failure here app.fd stays -1, so capi20_fileno reports no descriptor.
        if (listener >= 0) close(listener);
        return;
    }
    // The listener already listens, so the connect completes through its backlog and the accept
    // returns at once. If connect fails, peerFd stays -1.
    app.fd = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(app.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        app.peerFd = accept(listener, nullptr, nullptr);
    close(listener);
}

// Closes both ends and frees the last receive buffer. free on a null buffer does nothing, so an
// application that never fetched can be dropped too.
void dropApplication(Application& app)
{
    if (app.fd >= 0) close(app.fd);
    if (app.peerFd >= 0) close(app.peerFd);
    free(app.buffer);
}

} // namespace

extern "C" {

// ---- the library's entry points ----------------------------------------------------------------------

unsigned capi20_isinstalled(void)
{
    std::lock_guard lock(state().mutex);
    return state().installed;
}

unsigned capi20_register(unsigned maxLogicalConnection, unsigned maxBDataBlocks, unsigned maxBDataLen,
                         unsigned* applId)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    // The arguments are stored before any check, so standin_register_args also reports a refused
    // registration.
    s.registerArgs[0] = maxLogicalConnection;
    s.registerArgs[1] = maxBDataBlocks;
    s.registerArgs[2] = maxBDataLen;
    // A nonzero installed code takes precedence over a forced register result.
    if (s.installed != 0) return s.installed;
    if (s.registerResult != 0) return s.registerResult;
    // Ids count up from nextId. Reset sets it to 1, and standin_set_register_result can move it.
    const unsigned id = s.nextId++;
    Application& app = s.applications[id];
    // Receive buffer size is max(2048, 128 + MaxBDataLen). MaxBDataLen 1024 gives 1152, so the
    // size is 2048; MaxBDataLen 4000 gives 4128.
    app.window = std::max<size_t>(2048, 128 + size_t(maxBDataLen));
    // Registration succeeds even when the socket pair could not be made. The application then has
    // descriptor -1.
    connectPair(app);
    *applId = id;
    return 0;
}

unsigned capi20_release(unsigned applId)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    // A forced release result leaves the application registered, with its socket and queue
    // untouched.
    if (s.releaseResult != 0) return s.releaseResult;
    auto it = s.applications.find(applId);
    if (it == s.applications.end()) return 0x1101;
    dropApplication(it->second);
    s.applications.erase(it);
    // A thread waiting for this application rechecks its readiness, finds the id gone, and its
    // wait returns 0x1101.
    s.changed.notify_all();
    return 0;
}

unsigned capi20_put_message(unsigned applId, unsigned char* msg)
{
    State& s = state();
    unsigned char seen[ReadPerPut];
    std::memcpy(seen, msg, sizeof seen); // as the library does, whatever the length
    std::lock_guard lock(s.mutex);
    // The copy above happens before the id is checked, so even a put for an unknown id reads
    // ReadPerPut bytes.
    if (!s.applications.count(applId)) return 0x1101;
    StandInMessage record{};
    // The record is cut at the message's length word or at 4096 bytes, whichever is smaller.
    const size_t length = std::min<size_t>(word(msg), sizeof record.bytes);
    std::memcpy(record.bytes, msg, length);
    // 0x86 0x80 is DATA_B3 REQ. At least 18 bytes are needed to read its data length word at
    // offset 16.
    if (msg[4] == 0x86 && msg[5] == 0x80 && length >= 18) {
        const size_t dataLength = std::min<size_t>(word(msg + 16), sizeof record.data);
        uint64_t pointer = 0;
        // The 64-bit data pointer at offset 22 is read only from messages of at least 30 bytes.
        // When it is zero, the data is taken right behind the message, e.g. at msg + 22 for a
        // 22-byte message.
        if (length >= 30) std::memcpy(&pointer, msg + 22, sizeof pointer);
        const unsigned char* data =
            pointer ? reinterpret_cast<const unsigned char*>(uintptr_t(pointer)) : msg + length;
        // dataLength was capped at the record's 4096 bytes, so a longer request records only its
        // first 4096.
        std::memcpy(record.data, data, dataLength);
        record.dataLength = unsigned(dataLength);
        // Zeroes bytes 12 to 15 of the caller's own message, after its data has been recorded.
        std::memset(msg + 12, 0, 4);
    }
    s.puts.push_back(record);
    // The message stays recorded even when a forced put result reports failure.
    return s.putResult;
}

unsigned capi20_waitformessage(unsigned applId, struct timeval* timeout)
{
    State& s = state();
    std::unique_lock lock(s.mutex);
    // A forced wait result is answered at once, without looking at the queue.
    if (s.waitResult != 0) return s.waitResult;
    // Ready when the application is gone, its line is closed, or a message waits. A closed line
    // counts as ready although nothing can be fetched.
    auto ready = [&] {
        auto it = s.applications.find(applId);
        return it == s.applications.end() || it->second.closed || !it->second.queue.empty();
    };
    // A null timeout waits until ready. Otherwise tv_sec 1 with tv_usec 500000 waits at most 1.5
    // s, then gives QueueEmpty.
    if (!timeout) {
        s.changed.wait(lock, ready);
    } else {
        const auto limit =
            std::chrono::seconds(timeout->tv_sec) + std::chrono::microseconds(timeout->tv_usec);
        if (!s.changed.wait_for(lock, limit, ready)) return QueueEmpty;
    }
    // A wait that ended because the application was released or reset gives 0x1101; every other
    // ready case gives 0.
    return s.applications.count(applId) ? 0 : 0x1101;
}

unsigned capi20_get_message(unsigned applId, unsigned char** buffer)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.applications.find(applId);
    if (it == s.applications.end()) return 0x1101;
    Application& app = it->second;
    // A closed line answers QueueEmpty without counting as a blocking get.
    if (app.closed) return QueueEmpty;
    if (app.queue.empty()) {
        // Counts gets that the real library would block in, so tests can check that the component
        // fetches only after a successful wait.
        ++s.blockingGets;
        return QueueEmpty;
    }
    Queued next = std::move(app.queue.front());
    app.queue.pop_front();
    // The previous buffer is freed here, so the pointer from the last fetch must not be used any
    // more.
    free(app.buffer);
    // Exactly the library's buffer size, so that a read behind it is caught by the sanitizer.
    app.buffer = static_cast<unsigned char*>(malloc(app.window));
    // 0xAA fills whatever the message does not cover, so a read behind the message finds stale
    // bytes rather than zeros.
    std::memset(app.buffer, 0xAA, app.window);
    std::memcpy(app.buffer, next.bytes.data(), std::min(next.bytes.size(), app.window));
    if (!next.raw) {
        // Overwrites the application id at offset 2 with the registered one. Raw messages keep the
        // id they carry.
        putWord(app.buffer + 2, uint16_t(applId));
        // For DATA_B3 IND (0x86 0x82) the message is shortened to 30 bytes and its data is copied
        // behind it. With a 2048-byte window at most 2018 data bytes fit; the rest is dropped,
        // while the data length word keeps its queued value.
        if (app.buffer[4] == 0x86 && app.buffer[5] == 0x82) {
            putWord(app.buffer, 30);
            std::memset(app.buffer + 12, 0, 4);
            const size_t room = app.window - 30;
            std::memcpy(app.buffer + 30, next.data.data(), std::min(next.data.size(), room));
            // The 64-bit field at offset 22 points at the copied data inside the same buffer;
            // bytes 12 to 15 were zeroed just above.
            const uint64_t pointer = uint64_t(uintptr_t(app.buffer + 30));
            std::memcpy(app.buffer + 22, &pointer, sizeof pointer);
        }
    }
    *buffer = app.buffer;
    return 0;
}

unsigned char* capi20_get_manufacturer(unsigned, unsigned char* buffer)
{
    std::lock_guard lock(state().mutex);
    // With a nonzero installed code the card texts and the version answer null and leave the
    // caller's buffer untouched.
    if (state().installed != 0) return nullptr;
    // Copies all 64 bytes, padding included, so the caller's buffer must hold 64.
    std::memcpy(buffer, state().manufacturer, sizeof state().manufacturer);
    return buffer;
}

unsigned char* capi20_get_version(unsigned, unsigned char* buffer)
{
    std::lock_guard lock(state().mutex);
    if (state().installed != 0) return nullptr;
    std::memcpy(buffer, state().version, sizeof state().version);
    return buffer;
}

unsigned char* capi20_get_serial_number(unsigned, unsigned char* buffer)
{
    std::lock_guard lock(state().mutex);
    if (state().installed != 0) return nullptr;
    std::memcpy(buffer, state().serial, sizeof state().serial);
    return buffer;
}

unsigned capi20_get_profile(unsigned controller, unsigned char* buffer)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.installed != 0) return s.installed;
    auto it = s.profiles.find(controller);
    // A controller never set reads as zeros, so an unset controller 0 reports zero controllers.
    if (it == s.profiles.end())
        std::memset(buffer, 0, 64);
    else
        std::memcpy(buffer, it->second.data(), 64);
    return 0;
}

int capi20_fileno(unsigned applId)
{
    std::lock_guard lock(state().mutex);
    auto it = state().applications.find(applId);
    return it == state().applications.end() ? -1 : it->second.fd;
}

// ---- control ------------------------------------------------------------------------------------------

void standin_reset(void)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Every application's sockets and buffer are released before the map is cleared.
    for (auto& [id, app] : s.applications) dropApplication(app);
    s.applications.clear();
    s.profiles.clear();
    s.installed = 0;
    std::memset(s.manufacturer, 0, sizeof s.manufacturer);
    std::memset(s.serial, 0, sizeof s.serial);
    s.version[0] = 2;
    s.version[1] = s.version[2] = s.version[3] = 0;
    s.registerResult = s.releaseResult = s.putResult = s.waitResult = 0;
    s.nextId = 1;
    s.blockingGets = 0;
    s.puts.clear();
    // Any waiter wakes to find its application gone, so its wait returns 0x1101.
    s.changed.notify_all();
}

void standin_set_installed(unsigned result)
{
    std::lock_guard lock(state().mutex);
    state().installed = result;
}

void standin_set_profile(unsigned controller, const unsigned char* profile64)
{
    std::lock_guard lock(state().mutex);
    // operator[] creates the entry for a controller seen for the first time.
    std::memcpy(state().profiles[controller].data(), profile64, 64);
}

void standin_set_card(const char* manufacturer, const char* serial, unsigned capiMajor, unsigned capiMinor,
                      unsigned manufacturerMajor, unsigned manufacturerMinor)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    std::memset(s.manufacturer, 0, sizeof s.manufacturer);
    std::memset(s.serial, 0, sizeof s.serial);
    // strncpy stops one byte short of each field, and the memset keeps that last byte zero, so
    // longer texts are cut: a nine-character serial keeps seven.
    std::strncpy(s.manufacturer, manufacturer, sizeof s.manufacturer - 1);
    std::strncpy(s.serial, serial, sizeof s.serial - 1);
    s.version[0] = capiMajor;
    s.version[1] = capiMinor;
    s.version[2] = manufacturerMajor;
    s.version[3] = manufacturerMinor;
}

void standin_set_register_result(unsigned result, unsigned nextApplId)
{
    std::lock_guard lock(state().mutex);
    state().registerResult = result;
    state().nextId = nextApplId;
}

void standin_set_release_result(unsigned result)
{
    std::lock_guard lock(state().mutex);
    state().releaseResult = result;
}

void standin_set_put_result(unsigned result)
{
    std::lock_guard lock(state().mutex);
    state().putResult = result;
}

void standin_set_wait_result(unsigned result)
{
    std::lock_guard lock(state().mutex);
    state().waitResult = result;
    // Only calls made after this see the new result. A thread already waiting is just woken to
    // recheck its readiness.
    state().changed.notify_all();
}

void standin_register_args(unsigned* maxLogicalConnection, unsigned* maxBDataBlocks, unsigned* maxBDataLen)
{
    std::lock_guard lock(state().mutex);
    *maxLogicalConnection = state().registerArgs[0];
    *maxBDataBlocks = state().registerArgs[1];
    *maxBDataLen = state().registerArgs[2];
}

unsigned standin_registered_count(void)
{
    std::lock_guard lock(state().mutex);
    // Counts every map entry, including those created by standin_queue for an id that was never
    // registered.
    return unsigned(state().applications.size());
}

void standin_queue(unsigned applId, const unsigned char* msg, size_t length, const unsigned char* data,
                   size_t dataLength)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    Queued q;
    q.bytes.assign(msg, msg + length);
    if (data) q.data.assign(data, data + dataLength);
    // operator[] creates an application without sockets if the id is unknown. The notify lets a
    // thread in capi20_waitformessage see the new message.
    s.applications[applId].queue.push_back(std::move(q));
    s.changed.notify_all();
}

void standin_queue_raw(unsigned applId, const unsigned char* bytes, size_t length)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    Queued q;
    q.bytes.assign(bytes, bytes + length);
    // Raw messages skip both the id stamp and the DATA_B3 IND rewriting in capi20_get_message.
    q.raw = true;
    s.applications[applId].queue.push_back(std::move(q));
    s.changed.notify_all();
}

void standin_close_line(unsigned applId)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.applications.find(applId);
    if (it == s.applications.end()) return;
    // closed is set before the notify so that waiters wake as ready. Closing the peer end makes
    // the application's descriptor read end of file.
    it->second.closed = true;
    if (it->second.peerFd >= 0) {
        close(it->second.peerFd);
        // -1 keeps dropApplication from closing this descriptor a second time.
        it->second.peerFd = -1;
    }
    s.changed.notify_all();
}

int standin_fileno(unsigned applId)
{
    return capi20_fileno(applId);
}

void standin_clear_puts(void)
{
    std::lock_guard lock(state().mutex);
    state().puts.clear();
}

size_t standin_put_count(void)
{
    std::lock_guard lock(state().mutex);
    return state().puts.size();
}

int standin_put_message(size_t index, StandInMessage* out)
{
    std::lock_guard lock(state().mutex);
    // An index past the end returns 0 and leaves *out untouched.
    if (index >= state().puts.size()) return 0;
    *out = state().puts[index];
    return 1;
}

unsigned standin_blocking_gets(void)
{
    std::lock_guard lock(state().mutex);
    return state().blockingGets;
}

} // extern "C"
