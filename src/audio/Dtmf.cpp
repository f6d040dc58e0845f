#include "audio/Dtmf.h"

#include <array>
#include <cmath>
#include <complex>
#include <numbers>

namespace {

constexpr int FrameSamples = 256; // 32 ms at 8 kHz: bins of 31.25 Hz
constexpr int Bins = FrameSamples / 2;
using Spectrum = std::array<int, Bins>;

// Bins of the tones: 697, 770, 852, 941 Hz and 1209, 1336, 1477, 1633 Hz.
constexpr std::array<int, 4> RowBins = {22, 25, 27, 30};
constexpr std::array<int, 4> ColumnBins = {39, 43, 47, 52};
// Everything below 687.5 Hz and from 1656.25 Hz up must stay at or below the threshold.
constexpr int LowGuardEnd = 21;
constexpr int HighGuardStart = 53;

constexpr char Keys[4][4] = {
    {'1', '2', '3', 'A'},
    {'4', '5', '6', 'B'},
    {'7', '8', '9', 'C'},
    {'*', '0', '#', 'D'},
};

// The input is real, so one 128-point complex FFT of the even and odd samples packed together gives
// the 256-point spectrum: half the butterflies of a 256-point complex transform.
constexpr int Half = FrameSamples / 2;

struct Twiddles {
    std::array<std::complex<double>, FrameSamples / 2> w; // e^(-2 pi i k/256)
    std::array<int, Half> reversed;                          // bit reversal of 7 bits
    Twiddles()
    {
        for (int k = 0; k < FrameSamples / 2; ++k)
            w[k] = std::polar(1.0, -2.0 * std::numbers::pi * k / FrameSamples);
        for (int i = 0; i < Half; ++i) {
            int r = 0;
            for (int bit = 1, j = i; bit < Half; bit <<= 1, j >>= 1) r = (r << 1) | (j & 1);
            reversed[i] = r;
        }
    }
};

} // namespace

// mag[k] = round(|sum x[j] e^(-2 pi i jk/256)| / 256).
std::array<int, 128> DtmfSpectrum(const double* x)
{
    static const Twiddles t;
    std::array<std::complex<double>, Half> z;
    for (int n = 0; n < Half; ++n) z[t.reversed[n]] = {x[2 * n] / FrameSamples, x[2 * n + 1] / FrameSamples};
    // 128-point radix-2 FFT; its twiddles are every other one of the 256-point transform.
    for (int half = 1; half < Half; half <<= 1) {
        const int step = FrameSamples / (2 * half);
        for (int start = 0; start < Half; start += 2 * half) {
            for (int j = 0; j < half; ++j) {
                const std::complex<double> odd = t.w[j * step] * z[start + j + half];
                z[start + j + half] = z[start + j] - odd;
                z[start + j] += odd;
            }
        }
    }
    // Even and odd samples' spectra from Z[k] and conj(Z[128-k]), then X[k] = E[k] + w^k O[k].
    std::array<int, 128> mag;
    for (int k = 0; k < Half; ++k) {
        const std::complex<double> a = z[k], b = std::conj(z[(Half - k) % Half]);
        const std::complex<double> even = (a + b) * 0.5;
        const std::complex<double> odd = (a - b) * std::complex<double>(0, -0.5);
        mag[k] = int(std::lround(std::sqrt(std::norm(even + t.w[k] * odd))));
    }
    return mag;
}

namespace {

// The one of the first candidates of the group strictly above the threshold while the other three are
// strictly below it; -1 if there is none. A bin equal to the threshold blocks its group.
int singleTone(const Spectrum& mag, const std::array<int, 4>& bins, int candidates, int threshold)
{
    for (int i = 0; i < candidates; ++i) {
        bool alone = mag[bins[i]] > threshold;
        for (int j = 0; j < 4 && alone; ++j) alone = j == i || mag[bins[j]] < threshold;
        if (alone) return i;
    }
    return -1;
}

QString keyOfFrame(const Spectrum& mag)
{
    int peak = 0;
    for (int m : mag) peak = std::max(peak, m);
    const int threshold = peak / 4;
    for (int k = 0; k < Bins; ++k) {
        if ((k <= LowGuardEnd || k >= HighGuardStart) && mag[k] > threshold) return {};
    }
    // The 1633 Hz column is only ever required absent: keys "A" to "D" are not taken.
    const int column = singleTone(mag, ColumnBins, 3, threshold);
    const int row = singleTone(mag, RowBins, 4, threshold);
    if (row < 0 || column < 0) return {};
    return QString(QLatin1Char(Keys[row][column]));
}

} // namespace

QString DetectDtmf(quint16 length, const quint8* data, int law)
{
    const auto decode = law == SampleLawULaw ? ULawToLinear : ALawToLinear;
    std::array<double, FrameSamples> x;
    for (int frame = 0; frame < length / FrameSamples; ++frame) {
        const quint8* bytes = data + frame * FrameSamples;
        for (int j = 0; j < FrameSamples; ++j) x[j] = decode(bytes[j]);
        const QString key = keyOfFrame(DtmfSpectrum(x.data()));
        if (!key.isEmpty()) return key;
    }
    return {};
}
