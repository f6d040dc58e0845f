// The classic measurements of a DTMF receiver (frequency offset, twist, level, noise, talk-off), run on
// our detector and on spandsp's receiver with the same audio, printed side by side. A report, not a
// pass/fail check. Both see the keys as the line carries them: encoded by our A-law encoder, and for
// spandsp decoded again by our decoder. Ours is fed 1024-byte blocks and takes a key only after a
// block without one, as the call connection does; it never reports "A" to "D", so the twelve other
// keys are measured.
#include "AudioOracles.h"
#include "audio/Alawwav.h"
#include "audio/Dtmf.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <functional>
#include <spandsp.h>
#include <string>

using namespace AudioOracles;

namespace {

constexpr double Rows[4] = {697, 770, 852, 941};
constexpr double Columns[3] = {1209, 1336, 1477};
constexpr char Keys[4][3] = {{'1', '2', '3'}, {'4', '5', '6'}, {'7', '8', '9'}, {'*', '0', '#'}};
constexpr double NominalDbm0 = -10; // each tone

struct Burst {
    int row, column;
    double lowOffset = 0, highOffset = 0; // fraction of the nominal frequency
    double lowDbm0 = NominalDbm0, highDbm0 = NominalDbm0;
    double noiseDbm0 = -200; // none
    int seed = 1;
};

// 100 ms of the key, starting off the frame grid, between silences; a whole number of blocks.
std::vector<quint8> line(const Burst& b)
{
    const int start = 1024 + 64, length = 800, total = 4096;
    const std::vector<qint16> tone =
        sineSum({{Rows[b.row] * (1 + b.lowOffset), dds_scaling_dbm0f(float(b.lowDbm0))},
                 {Columns[b.column] * (1 + b.highOffset), dds_scaling_dbm0f(float(b.highDbm0))}},
                length);
    std::vector<qint16> samples(total, 0);
    std::copy(tone.begin(), tone.end(), samples.begin() + start);
    if (b.noiseDbm0 > -100) {
        awgn_state_t* noise = awgn_init_dbm0(nullptr, b.seed, float(b.noiseDbm0));
        for (qint16& s : samples) s = qint16(std::clamp(int(s) + awgn(noise), -32768, 32767));
        awgn_free(noise);
    }
    return encodeALaw(samples);
}

using Detector = std::function<std::string(const std::vector<quint8>&)>;

std::string ours(const std::vector<quint8>& codes)
{
    std::string keys;
    int pause = 0;
    for (size_t at = 0; at + WaveBufferSamples <= codes.size(); at += WaveBufferSamples) {
        const QString key = DetectDtmf(WaveBufferSamples, codes.data() + at, SampleLawALaw);
        if (key.isEmpty()) {
            ++pause;
        } else if (pause >= 1) {
            keys += key.toStdString();
            pause = 0;
        }
    }
    return keys;
}

std::string spandsp(const std::vector<quint8>& codes)
{
    std::vector<qint16> samples(codes.size());
    std::transform(codes.begin(), codes.end(), samples.begin(), ALawToLinear);
    dtmf_rx_state_t* rx = dtmf_rx_init(nullptr, nullptr, nullptr);
    dtmf_rx(rx, samples.data(), int(samples.size()));
    char digits[128] = {};
    const size_t n = dtmf_rx_get(rx, digits, sizeof digits - 1);
    dtmf_rx_free(rx);
    return std::string(digits, n);
}

// True if every key of the twelve that passes the filter is heard exactly once, as itself.
bool allHeard(
    const Detector& detect, const std::function<void(Burst&)>& vary,
    const std::function<bool(int, int)>& filter = [](int, int) { return true; })
{
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 3; ++column) {
            if (!filter(row, column)) continue;
            Burst b{row, column};
            vary(b);
            if (detect(line(b)) != std::string(1, Keys[row][column])) return false;
        }
    }
    return true;
}

// The last value from start on, in steps, for which all keys are still heard (start itself if not).
double lastHeard(
    const Detector& detect, double start, double step, double limit,
    const std::function<void(Burst&, double)>& vary,
    const std::function<bool(int, int)>& filter = [](int, int) { return true; })
{
    double last = NAN;
    for (double v = start; step > 0 ? v <= limit + 1e-9 : v >= limit - 1e-9; v += step) {
        if (!allHeard(
                detect, [&](Burst& b) { vary(b, v); }, filter))
            break;
        last = v;
    }
    return last;
}

void frequencyOffsets(const Detector& detect, const char* name)
{
    for (int i = 0; i < 7; ++i) {
        const bool low = i < 4;
        const int index = low ? i : i - 4;
        const auto filter = [=](int row, int column) { return low ? row == index : column == index; };
        const auto vary = [=](Burst& b, double offset) { (low ? b.lowOffset : b.highOffset) = offset / 100; };
        const double minus = lastHeard(detect, 0, -0.1, -10, vary, filter);
        const double plus = lastHeard(detect, 0, 0.1, 10, vary, filter);
        std::printf("| %s | %4.0f Hz | %+.1f%% | %+.1f%% |\n", name, low ? Rows[index] : Columns[index],
                    minus, plus);
    }
}

int falseKeys(const Detector& detect, const std::vector<quint8>& speech)
{
    return int(detect(speech).size());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const std::pair<const char*, Detector> detectors[] = {{"ours", ours}, {"spandsp", spandsp}};

    std::printf(
        "Frequency offset: the largest offset of one tone (other tone nominal, both %.0f dBm0, 100 ms)\n"
        "at which every key with that tone is still heard. Classic limits: accept +-1.5%%, reject "
        "+-3.5%%.\n\n",
        NominalDbm0);
    std::printf("| detector | tone | lowest | highest |\n|---|---|---|---|\n");
    for (const auto& [name, detect] : detectors) frequencyOffsets(detect, name);

    std::printf("\nTwist, level and noise (all twelve keys heard):\n\n");
    std::printf("| measurement | ours | spandsp |\n|---|---|---|\n");
    const auto row = [&](const char* what, const std::function<double(const Detector&)>& measure,
                         const char* unit) {
        std::printf("| %s | %.1f %s | %.1f %s |\n", what, measure(ours), unit, measure(spandsp), unit);
    };
    row(
        "normal twist (high group louder), largest",
        [](const Detector& d) {
            return lastHeard(d, 0, 0.5, 30, [](Burst& b, double t) { b.lowDbm0 = NominalDbm0 - t; });
        },
        "dB");
    row(
        "reverse twist (low group louder), largest",
        [](const Detector& d) {
            return lastHeard(d, 0, 0.5, 30, [](Burst& b, double t) { b.highDbm0 = NominalDbm0 - t; });
        },
        "dB");
    row(
        "lowest level per tone",
        [](const Detector& d) {
            return lastHeard(d, NominalDbm0, -1, -70, [](Burst& b, double l) { b.lowDbm0 = b.highDbm0 = l; });
        },
        "dBm0");
    row(
        "highest level per tone",
        [](const Detector& d) {
            return lastHeard(d, NominalDbm0, 0.5, 3, [](Burst& b, double l) { b.lowDbm0 = b.highDbm0 = l; });
        },
        "dBm0");
    row(
        "lowest tone-to-noise ratio (white noise, 5 runs)",
        [](const Detector& d) {
            double last = NAN;
            for (double snr = 40; snr >= -10; snr -= 1) {
                bool all = true;
                for (int seed = 1; seed <= 5 && all; ++seed) {
                    all = allHeard(d, [&](Burst& b) {
                        b.noiseDbm0 = NominalDbm0 - snr;
                        b.seed = seed;
                    });
                }
                if (!all) break;
                last = snr;
            }
            return last;
        },
        "dB");

    QTemporaryDir dir;
    const std::vector<qint16> speech = germanSpeech(
        "Guten Tag. Sie sind verbunden mit dem Anrufbeantworter von Familie Schneider. "
        "Leider sind wir im Moment nicht zu erreichen. Bitte hinterlassen Sie Ihren Namen und "
        "Ihre Telefonnummer nach dem Signalton, wir rufen Sie so bald wie möglich zurück. "
        "Eins, zwei, drei, vier, fünf, sechs, sieben, acht, neun, null, Stern und Raute. "
        "Sie haben drei neue Nachrichten. Nachricht vom Dienstag, fünfter März, vierzehn Uhr sieben.",
        dir.path());
    const std::vector<quint8> speechLine = encodeALaw(speech);
    std::printf("| false keys in %.1f s of German speech (espeak-ng) | %d | %d |\n", speech.size() / 8000.0,
                falseKeys(ours, speechLine), falseKeys(spandsp, speechLine));
    return 0;
}
