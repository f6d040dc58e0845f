/*
 * Converts between 16-bit linear samples and the B channel's 8-bit law codes with spandsp's G.711
 * routines, and maps laws to and from their names and bearer octets.
 */
#include "LineCodec.h"

#include <algorithm>
#include <spandsp.h>

namespace capictl {

std::optional<Law> lawFromName(const QString& name)
{
    const QString lower = name.toLower();
    // Names match case-insensitively; anything else gives nullopt.
    if (lower == QLatin1String("alaw") || lower == QLatin1String("a-law")) return Law::ALaw;
    if (lower == QLatin1String("ulaw") || lower == QLatin1String("u-law") || lower == QLatin1String("mulaw"))
        return Law::ULaw;
    return std::nullopt;
}

QString lawName(Law law)
{
    return law == Law::ALaw ? QStringLiteral("alaw") : QStringLiteral("ulaw");
}

quint8 bearerLayer1(Law law)
{
    return law == Law::ALaw ? 0xA3 : 0xA2;
}

quint8 encodeSample(Law law, int16_t sample)
{
    if (law == Law::ULaw) return linear_to_ulaw(sample);
    // Negating -32768 gives 32768, which the clamp pulls back to 32767 before the int16_t cast.
    const int inverted = std::clamp(-static_cast<int>(sample), -32768, 32767);
    // The A-law code is then bit-reversed, the order decodeSample reverses before decoding.
    return bit_reverse8(linear_to_alaw(static_cast<int16_t>(inverted)));
}

int16_t decodeSample(Law law, quint8 code)
{
    if (law == Law::ULaw) return ulaw_to_linear(code);
    // A-law values stay within ±32256, so the inversion cannot overflow.
    return static_cast<int16_t>(-alaw_to_linear(bit_reverse8(code)));
}

QByteArray encodeBlock(Law law, const int16_t* samples, int count)
{
    // Exactly one code per sample; samples must hold at least count values.
    QByteArray codes(count, Qt::Uninitialized);
    for (int i = 0; i < count; ++i) codes[i] = static_cast<char>(encodeSample(law, samples[i]));
    return codes;
}

std::vector<int16_t> decodeBlock(Law law, const QByteArray& codes)
{
    std::vector<int16_t> samples(codes.size());
    for (int i = 0; i < codes.size(); ++i) samples[i] = decodeSample(law, static_cast<quint8>(codes[i]));
    return samples;
}

} // namespace capictl
