// What applications send is hostile: byte streams on three connections, interleaved with the passing of
// line time, drive the simulator through frame reassembly, registration and every message handler.
// Input: records of an operation byte, a 16-bit word and, except for clock steps, that many bytes.
#include "Simulator.h"

#include <cstddef>
#include <cstdint>
#include <map>

namespace {

class FakeHost : public capictl::SimulatorHost {
public:
    qint64 nowUs() override { return now; }
    quint64 schedule(qint64 atUs, std::function<void()> task) override
    {
        tasks.emplace(std::make_pair(atUs, ++next), std::move(task));
        return next;
    }
    void cancel(quint64 id) override
    {
        for (auto it = tasks.begin(); it != tasks.end(); ++it)
            if (it->first.second == id) {
                tasks.erase(it);
                return;
            }
    }
    void send(int, const QByteArray& bytes) override { sent += bytes.size(); }
    void close(int) override {}
    void advance(qint64 us)
    {
        const qint64 until = now + us;
        while (!tasks.empty() && tasks.begin()->first.first <= until) {
            auto first = tasks.begin();
            now = std::max(now, first->first.first);
            auto task = std::move(first->second);
            tasks.erase(first);
            task();
        }
        now = until;
    }

    qint64 now = 0;
    quint64 next = 0;
    qint64 sent = 0;
    std::map<std::pair<qint64, quint64>, std::function<void()>> tasks;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FakeHost host;
    capictl::Transcript transcript;
    {
        capictl::Simulator simulator(host, transcript, capictl::SimulatorConfig{});
        capictl::CallPlan call;
        call.called = QStringLiteral("1");
        call.keys = {{QChar('5'), 300}, {QChar('#'), 900}};
        call.hangupMs = 5000;
        simulator.placeCall(call, nullptr);
        for (int connection = 1; connection <= 3; ++connection) simulator.connectionOpened(connection);
        size_t pos = 0;
        while (pos + 3 <= size) {
            const uint8_t op = data[pos];
            const size_t word = data[pos + 1] | data[pos + 2] << 8;
            // Advancing the clock (op 1) takes no bytes: the word is the time in milliseconds.
            const size_t length = (op & 3) == 1 ? 0 : std::min<size_t>(word, size - pos - 3);
            const QByteArray bytes(reinterpret_cast<const char*>(data + pos + 3), static_cast<qsizetype>(length));
            pos += 3 + length;
            const int connection = 1 + (op >> 2) % 3;
            switch (op & 3) {
            case 0: simulator.dataReceived(connection, bytes); break;
            case 1: host.advance(static_cast<qint64>(word) * 1000); break;
            case 2:
                simulator.connectionClosed(connection);
                simulator.connectionOpened(connection);
                break;
            case 3:
                simulator.pressKeys(1, QString::fromLatin1(bytes.left(4)), nullptr);
                if (length > 100) simulator.hangup(1, std::nullopt, nullptr);
                break;
            }
        }
        host.advance(10'000'000);
    }
    return 0;
}
