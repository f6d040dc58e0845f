#include "audio/Dtmf.h"

#include "AudioOracles.h"

#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <random>
#include <gtest/gtest.h>
#include <spandsp.h>

using namespace AudioOracles;

namespace {

QString detect(const std::vector<quint8>& codes, int law = SampleLawALaw)
{
    return DetectDtmf(quint16(codes.size()), codes.data(), law);
}

// One key from spandsp's generator at its default level and timing, from the first sample on.
std::vector<qint16> spandspKey(char key, int count)
{
    dtmf_tx_state_t* tx = dtmf_tx_init(nullptr);
    dtmf_tx_put(tx, &key, 1);
    std::vector<qint16> samples(count, 0);
    dtmf_tx(tx, samples.data(), count);
    dtmf_tx_free(tx);
    return samples;
}

// 1024 samples of silence with the key "1" only in [from, to). The tones lie on the centres of their
// bins (687.5 and 1218.75 Hz, within the tolerance of 697 and 1209 Hz), so that any whole frame of
// them is found whatever its phase.
std::vector<qint16> pairBetween(int from, int to)
{
    const std::vector<qint16> tone = sineSum({{687.5, 8000}, {1218.75, 8000}}, 1024);
    std::vector<qint16> samples(1024, 0);
    std::copy(tone.begin() + from, tone.begin() + to, samples.begin() + from);
    return samples;
}

// An A-law frame decoded as the detector decodes it.
std::array<double, 256> decodedFrame(const std::vector<quint8>& codes)
{
    std::array<double, 256> x;
    for (int j = 0; j < 256; ++j) x[j] = ALawToLinear(codes[j]);
    return x;
}

// |sum x[j] e^(-2 pi i jk/256)| / 256, straight from the definition.
double binMagnitude(const std::array<double, 256>& x, int k)
{
    double re = 0, im = 0;
    for (int j = 0; j < 256; ++j) {
        const double angle = 2 * std::numbers::pi * ((j * k) % 256) / 256;
        re += x[j] * std::cos(angle);
        im -= x[j] * std::sin(angle);
    }
    return std::hypot(re, im) / 256;
}

// All 128 magnitudes to the nearest integer; none when one lies too close to a half for its rounding to
// be certain.
std::optional<std::array<long, 128>> frameMagnitudes(const std::array<double, 256>& x)
{
    std::array<long, 128> mag;
    for (int k = 0; k < 128; ++k) {
        const double value = binMagnitude(x, k);
        if (std::abs(value - std::floor(value) - 0.5) < 1e-6) return std::nullopt;
        mag[k] = std::lround(value);
    }
    return mag;
}

} // namespace

TEST(DetectDtmf, SineSums)
{
    const double a = 8000;
    struct Case {
        const char* what;
        std::vector<Tone> tones;
        const char* key;
    } cases[] = {
        {"697 + 1209 Hz", {{697, a}, {1209, a}}, "1"},
        {"941 + 1477 Hz", {{941, a}, {1477, a}}, "#"},
        {"852 + 1336 Hz", {{852, a}, {1336, a}}, "8"},
        {"with a strong 400 Hz dial tone", {{697, a}, {1209, a}, {400, 2 * a}}, ""},
        {"high tone at a third", {{697, a}, {1209, a / 3}}, "1"},
        {"low tone at a third", {{697, a / 3}, {1209, a}}, "1"},
        {"high tone at a fifth", {{697, a}, {1209, a / 5}}, ""},
        {"low tone at a fifth", {{697, a / 5}, {1209, a}}, ""},
        {"697 Hz alone", {{697, a}}, ""},
        {"1209 Hz alone", {{1209, a}}, ""},
        {"two low tones", {{697, a}, {770, a}, {1209, a}}, ""},
        {"two high tones", {{697, a}, {1209, a}, {1336, a}}, ""},
        {"941 + 1633 Hz", {{941, a}, {1633, a}}, ""},
        {"with 2000 Hz as strong", {{697, a}, {1209, a}, {2000, a}}, ""},
        {"silence", {}, ""},
    };
    for (const Case& c : cases) {
        const std::vector<qint16> samples = sineSum(c.tones, 1024);
        EXPECT_EQ(detect(encodeALaw(samples)), QString(c.key)) << c.what;
    }
}

// A bin exactly at the threshold (a quarter of the peak) counts neither as present nor as absent, and a
// guard bin at it does not reject the frame. Each case tunes one extra bin-centred tone beside 687.5 and
// 1218.75 Hz ("1") until its bin lies at the threshold, or just below or above it.
TEST(DetectDtmf, ComparisonsWithTheThresholdAreStrict)
{
    enum Place { Below = -1, At = 0, Above = 1 };
    struct Case {
        const char* what;
        int bin;
        Place place;
        const char* key;
    } cases[] = {
        {"guard bin 13 at the threshold", 13, At, "1"},
        {"guard bin 13 above it", 13, Above, ""},
        {"last low guard bin above it", 21, Above, ""},
        {"first high guard bin above it", 53, Above, ""},
        {"top guard bin above it", 127, Above, ""},
        {"bin 44 between the watched ones above it", 44, Above, "1"},
        {"1336 Hz bin at the threshold", 43, At, ""},
        {"1336 Hz bin below it", 43, Below, "1"},
        {"770 Hz bin at the threshold", 25, At, ""},
        {"770 Hz bin below it", 25, Below, "1"},
        {"1209 Hz bin, the only high one, at the threshold", 39, At, ""},
        {"1209 Hz bin, the only high one, above it", 39, Above, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // With both base tones at amplitude b the peak is about b / 2 and the threshold about b / 8, which
        // a bin-centred tone of amplitude b / 4 reaches. The law's steps make the magnitudes jump, so the
        // amplitudes are searched; only frames near the mark get the full spectrum.
        std::vector<quint8> found;
        for (double b = 8000; b <= 10000 && found.empty(); b += 250) {
            for (double a = b / 4 - 100; a <= b / 4 + 100 && found.empty(); a += 0.5) {
                std::vector<Tone> tones = {{687.5, b}, {c.bin * 31.25, a}};
                if (c.bin != 39) tones.push_back({1218.75, b});
                const std::vector<quint8> codes = encodeALaw(sineSum(tones, 256));
                const std::array<double, 256> x = decodedFrame(codes);
                const double peak = std::max(binMagnitude(x, 22), binMagnitude(x, 39));
                if (std::abs(binMagnitude(x, c.bin) - peak / 4) > 4) continue;
                const auto mag = frameMagnitudes(x);
                if (!mag) continue;
                const long distance = (*mag)[c.bin] - *std::max_element(mag->begin(), mag->end()) / 4;
                if ((distance > 0) - (distance < 0) == c.place && std::abs(distance) <= 2) found = codes;
            }
        }
        ASSERT_FALSE(found.empty()) << "no amplitude puts the bin there";
        EXPECT_EQ(detect(found), QString(c.key));
    }
}

TEST(DetectDtmf, EveryKeyOfSpandspsGenerator)
{
    for (const char key : QByteArray("123456789*0#ABCD")) {
        // The fourth column is only ever required to be absent, so "A" to "D" give nothing.
        const QString expected =
            QString("ABCD").contains(QLatin1Char(key)) ? QString() : QString(QLatin1Char(key));
        EXPECT_EQ(detect(encodeALaw(spandspKey(key, 1024))), expected) << key;
    }
}

TEST(DetectDtmf, OnlyWholeFramesAreExamined)
{
    struct Case {
        int length, toneFrom, toneTo;
        const char* key;
    } cases[] = {
        {1024, 768, 1024, "1"}, // the fourth frame
        {1000, 512, 768, "1"},  // the third of three frames
        {1000, 768, 1000, ""},  // bytes after the last whole frame
        {255, 0, 255, ""},      // no whole frame
    };
    for (const Case& c : cases) {
        std::vector<quint8> codes = encodeALaw(pairBetween(c.toneFrom, c.toneTo));
        codes.resize(c.length);
        EXPECT_EQ(detect(codes), QString(c.key))
            << c.length << " bytes, tone " << c.toneFrom << ".." << c.toneTo;
    }
}

// On a µ-law call the block must be decoded as µ-law; read as A-law the tones are garbled.
TEST(DetectDtmf, DecodesTheCallsLaw)
{
    for (const char key : QByteArray("159#")) {
        const std::vector<quint8> codes = encodeULaw(spandspKey(key, 1024));
        EXPECT_EQ(detect(codes, SampleLawULaw), QString(QLatin1Char(key)));
        EXPECT_EQ(detect(codes, SampleLawALaw), QString());
    }
}

TEST(DetectDtmf, GermanSpeechGivesNoKey)
{
    QTemporaryDir dir;
    const std::vector<qint16> speech =
        germanSpeech("Sie haben drei neue Nachrichten. Bitte sprechen Sie nach dem Signalton. "
                     "Eins, zwei, drei, vier, fünf, sechs, sieben, acht, neun, null, Stern, Raute. "
                     "Guten Tag, hier ist der Anrufbeantworter von Familie Schneider in Würzburg.",
                     dir.path());
    ASSERT_GT(speech.size(), 8000u * 10);
    const std::vector<quint8> codes = encodeALaw(speech);
    for (size_t block = 0; block + 1024 <= codes.size(); block += 1024) {
        EXPECT_EQ(DetectDtmf(1024, codes.data() + block, SampleLawALaw), QString()) << "block at " << block;
    }
}

// The spectrum the detector judges by equals the rounded magnitudes of the plain discrete Fourier
// transform, computed here directly in long double: for tones, keys, noise, silence and full-scale
// square waves. Only values that lie at a rounding boundary within the arithmetic's error are left out.
TEST(DtmfSpectrum, EqualsTheDirectTransform)
{
    std::vector<std::vector<double>> frames;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    for (int n = 0; n < 200; ++n) {
        std::vector<double> x(256);
        for (double& v : x) v = sample(random);
        frames.push_back(x);
    }
    for (char key : std::string("0123456789*#ABCD")) {
        const std::vector<qint16> s = spandspKey(key, 256 * 3);
        for (int f = 0; f < 3; ++f) frames.emplace_back(s.begin() + 256 * f, s.begin() + 256 * (f + 1));
    }
    frames.emplace_back(256, 0.0);
    std::vector<double> square(256);
    for (int i = 0; i < 256; ++i) square[i] = (i / 8) % 2 ? 32767 : -32768;
    frames.push_back(square);

    int compared = 0;
    for (const std::vector<double>& x : frames) {
        const std::array<int, 128> fast = DtmfSpectrum(x.data());
        for (int k = 0; k < 128; ++k) {
            long double re = 0, im = 0;
            for (int j = 0; j < 256; ++j) {
                const long double phase = -2.0L * std::numbers::pi_v<long double> * ((long double)(j * k % 256)) / 256;
                re += x[j] * std::cos(phase);
                im += x[j] * std::sin(phase);
            }
            const long double exact = std::sqrt(re * re + im * im) / 256;
            if (std::fabs(exact - std::floor(exact) - 0.5L) < 1e-6L) continue; // a tie either way
            ++compared;
            ASSERT_EQ(fast[k], int(std::lround(double(exact)))) << "bin " << k;
        }
    }
    EXPECT_GT(compared, 30000);
}
