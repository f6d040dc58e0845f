// Our law conversions, DTMF detector and wave reader, each beside a peer doing the same work in the
// same run (spandsp's G.711 and DTMF receiver, sox converting a greeting). Prints ours/peer at the end.
#include "AudioOracles.h"
#include "audio/Alawwav.h"
#include "audio/Dtmf.h"
#include "support/RatioReporter.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <spandsp.h>

using namespace AudioOracles;

namespace {

// Inputs shared by every benchmark, built once through fixture() so that making them stays out of
// the timed loops.
struct Fixture {
    QTemporaryDir dir;
    std::vector<qint16> linear;     // 1024 samples of speech-like level
    std::vector<quint8> aLaw, uLaw; // the same, encoded
    std::vector<quint8> dtmfLine;   // keys as the line carries them (A-law)
    std::vector<qint16> dtmfLinear; // the same, decoded, for spandsp's receiver
    QString greeting;               // 48 kHz stereo 16-bit, 10 s

    Fixture()
    {
        // The peak of the three tones is at most 6000 + 3000 + 1500 = 10500, well inside the
        // 16-bit range, so encoding never clips.
        linear = sineSum({{440, 6000}, {1130, 3000}, {2870, 1500}}, WaveBufferSamples);
        aLaw = encodeALaw(linear);
        uLaw = encodeULaw(linear);

        dtmf_tx_state_t* tx = dtmf_tx_init(nullptr);
        // Each key gets 100 ms of tone and 100 ms of pause, so twelve keys take 2.4 s. That fits
        // the 3 s buffer, whose rest stays zero, which is silence.
        dtmf_tx_set_timing(tx, 100, 100);
        dtmf_tx_put(tx, "1234567890*#", -1);
        std::vector<qint16> keys(8000 * 3, 0);
        dtmf_tx(tx, keys.data(), int(keys.size()));
        dtmf_tx_free(tx);
        // Both detectors hear the same line audio: ours gets the A-law bytes, and spandsp gets
        // those bytes decoded again. Quantisation is therefore the same for both.
        dtmfLine = encodeALaw(keys);
        for (quint8 code : dtmfLine) dtmfLinear.push_back(ALawToLinear(code));

        greeting = dir.filePath("greeting.wav");
        const QString error = sox({"-n", "-r", "48000", "-c", "2", "-b", "16", "-e", "signed-integer",
                                   greeting, "synth", "10", "pinknoise", "vol", "0.3"});
        // A sox failure is only printed and construction goes on, so the greeting benchmarks then
        // work on whatever file exists.
        if (!error.isEmpty()) std::fprintf(stderr, "%s\n", qPrintable(error));
    }
};

Fixture& fixture()
{
    // Built on the first call, which is made before a timed loop; later calls return the same
    // object.
    static Fixture f;
    return f;
}

// Passing the block function as a template argument makes the call direct. This matches the
// spandsp side, whose per-sample functions are also template arguments.
template <void (*decodeBlock)(TWave&, const quint8*, int)>
void OursDecode(benchmark::State& state, const std::vector<quint8>& codes)
{
    // Not opened on any file; the wave only serves as the sample buffer that decodeBlock fills.
    TWave wave(QString(), TWave::NotOpen);
    for (auto _ : state) {
        decodeBlock(wave, codes.data(), WaveBufferSamples);
        // These keep the decoded samples observable, so the compiler cannot drop the loop as
        // having no effect.
        benchmark::DoNotOptimize(wave.samples());
        benchmark::ClobberMemory();
    }
}

template <void (*encodeBlock)(const TWave&, quint8*, int)>
void OursEncode(benchmark::State& state)
{
    TWave wave(QString(), TWave::NotOpen);
    // The input is filled once, before timing. setSampleCount tells the encoder how many samples
    // the buffer holds.
    std::copy(fixture().linear.begin(), fixture().linear.end(), wave.samples());
    wave.setSampleCount(WaveBufferSamples);
    std::vector<quint8> codes(WaveBufferSamples);
    for (auto _ : state) {
        encodeBlock(wave, codes.data(), WaveBufferSamples);
        benchmark::DoNotOptimize(codes.data());
        benchmark::ClobberMemory();
    }
}

template <int16_t (*decode)(uint8_t)>
void SpandspDecode(benchmark::State& state, const std::vector<quint8>& codes)
{
    std::vector<qint16> samples(WaveBufferSamples);
    for (auto _ : state) {
        for (int i = 0; i < WaveBufferSamples; ++i) samples[i] = decode(codes[i]);
        benchmark::DoNotOptimize(samples.data());
        benchmark::ClobberMemory();
    }
}

template <uint8_t (*encode)(int)>
void SpandspEncode(benchmark::State& state)
{
    std::vector<quint8> codes(WaveBufferSamples);
    for (auto _ : state) {
        for (int i = 0; i < WaveBufferSamples; ++i) codes[i] = encode(fixture().linear[i]);
        benchmark::DoNotOptimize(codes.data());
        benchmark::ClobberMemory();
    }
}

void ALawDecode_Ours(benchmark::State& s)
{
    OursDecode<ALawBlockToSamples>(s, fixture().aLaw);
}
void ALawDecode_Spandsp(benchmark::State& s)
{
    SpandspDecode<alaw_to_linear>(s, fixture().aLaw);
}
void ULawDecode_Ours(benchmark::State& s)
{
    OursDecode<ULawBlockToSamples>(s, fixture().uLaw);
}
void ULawDecode_Spandsp(benchmark::State& s)
{
    SpandspDecode<ulaw_to_linear>(s, fixture().uLaw);
}
void ALawEncode_Ours(benchmark::State& s)
{
    OursEncode<SamplesToALawBlock>(s);
}
void ALawEncode_Spandsp(benchmark::State& s)
{
    SpandspEncode<linear_to_alaw>(s);
}
void ULawEncode_Ours(benchmark::State& s)
{
    OursEncode<SamplesToULawBlock>(s);
}
void ULawEncode_Spandsp(benchmark::State& s)
{
    SpandspEncode<linear_to_ulaw>(s);
}

// One 1024-byte block per iteration, walking through the keys and pauses.
void DtmfBlock_Ours(benchmark::State& state)
{
    const std::vector<quint8>& line = fixture().dtmfLine;
    size_t at = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(DetectDtmf(WaveBufferSamples, line.data() + at, SampleLawALaw));
        // The modulus is size minus one block, so a block never runs past the end. With 24000
        // bytes and 1024-byte blocks the modulus is 22976: after 22528, at becomes 23552 % 22976 =
        // 576.
        at = (at + WaveBufferSamples) % (line.size() - WaveBufferSamples);
    }
}

void DtmfBlock_Spandsp(benchmark::State& state)
{
    const std::vector<qint16>& line = fixture().dtmfLinear;
    // One receiver lives across all iterations, so a key split between two blocks is still heard.
    dtmf_rx_state_t* rx = dtmf_rx_init(nullptr, nullptr, nullptr);
    size_t at = 0;
    char digits[64];
    for (auto _ : state) {
        dtmf_rx(rx, line.data() + at, WaveBufferSamples);
        // Reading the digits out each time keeps them from piling up in the receiver.
        benchmark::DoNotOptimize(dtmf_rx_get(rx, digits, sizeof digits));
        at = (at + WaveBufferSamples) % (line.size() - WaveBufferSamples);
    }
    dtmf_rx_free(rx);
}

// A whole 10 s greeting of 48 kHz stereo to 8 kHz mono.
void Greeting48kStereo_Ours(benchmark::State& state)
{
    for (auto _ : state) {
        // The file is opened anew in every iteration, so opening it counts in the time, as it does
        // for sox.
        TWave wave(fixture().greeting, TWave::ReadFileOrResource);
        int samples = 0;
        while (const int count = wave.ReadSamples(WaveBufferSamples)) samples += count;
        benchmark::DoNotOptimize(samples);
    }
}

void Greeting48kStereo_Sox(benchmark::State& state)
{
    const QString out = fixture().dir.filePath("greeting8k.wav");
    for (auto _ : state) {
        // sox overwrites the same output file in every iteration. A failure stops this benchmark
        // alone.
        const QString error = sox({fixture().greeting, "-r", "8000", "-c", "1", "-b", "16", out});
        if (!error.isEmpty()) state.SkipWithError(qPrintable(error));
    }
}

BENCHMARK(ALawDecode_Ours);
BENCHMARK(ALawDecode_Spandsp);
BENCHMARK(ULawDecode_Ours);
BENCHMARK(ULawDecode_Spandsp);
BENCHMARK(ALawEncode_Ours);
BENCHMARK(ALawEncode_Spandsp);
BENCHMARK(ULawEncode_Ours);
BENCHMARK(ULawEncode_Spandsp);
BENCHMARK(DtmfBlock_Ours);
BENCHMARK(DtmfBlock_Spandsp);
// Both greeting benchmarks are timed in milliseconds, since one run takes far longer than a block.
BENCHMARK(Greeting48kStereo_Ours)->Unit(benchmark::kMillisecond);
// Real time is used because sox does its work in a child process, whose CPU time this process's
// timer does not count.
BENCHMARK(Greeting48kStereo_Sox)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    // The custom reporter receives every result, so it can set each _Ours benchmark against its
    // peer.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
