#include "platform/TextCodec.h"

#include <QStringDecoder>
#include <array>

namespace {

// Windows-1252 bytes 0x80..0x9F; 0 marks the five bytes the code page leaves undefined. Every other
// byte is the Unicode code point of the same value.
constexpr std::array<char16_t, 32> cp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

int toCp1252Byte(char16_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return c;
    for (int i = 0; i < 32; ++i)
        if (cp1252High[i] != 0 && cp1252High[i] == c) return 0x80 + i;
    return -1;
}

bool hasHighByte(QByteArrayView bytes)
{
    for (char b : bytes)
        if (static_cast<unsigned char>(b) >= 0x80) return true;
    return false;
}

} // namespace

namespace TextCodec {

bool fitsWindows1252(const QString& text)
{
    for (QChar c : text)
        if (toCp1252Byte(c.unicode()) < 0) return false;
    return true;
}

QByteArray toWindows1252(const QString& text)
{
    QByteArray out;
    out.reserve(text.size());
    for (QChar c : text) {
        int b = toCp1252Byte(c.unicode());
        out.append(b < 0 ? '?' : static_cast<char>(b));
    }
    return out;
}

QString fromWindows1252(QByteArrayView bytes)
{
    QString out(bytes.size(), Qt::Uninitialized);
    char16_t* to = reinterpret_cast<char16_t*>(out.data());
    for (char ch : bytes) {
        auto b = static_cast<unsigned char>(ch);
        char16_t c = b;
        if (b >= 0x80 && b < 0xA0) c = cp1252High[b - 0x80] ? cp1252High[b - 0x80] : b;
        *to++ = c;
    }
    return out;
}

QByteArray encode(const QString& text)
{
    // A text that itself begins with U+FEFF gets a mark in front, since reading drops one.
    if (text.startsWith(QChar(0xFEFF))) return "\xEF\xBB\xBF" + text.toUtf8();
    if (!fitsWindows1252(text)) return text.toUtf8();
    QByteArray bytes = toWindows1252(text);
    // Windows-1252 bytes that also form valid UTF-8 (say "Ä“", C4 93), or that begin like a UTF-8
    // mark ("ï»¿"), would read back as other characters: such a text goes out as UTF-8, which reads
    // back as written.
    if (bytes.startsWith("\xEF\xBB\xBF") || (hasHighByte(bytes) && QByteArrayView(bytes).isValidUtf8()))
        return text.toUtf8();
    return bytes;
}

Reading detect(QByteArrayView bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF")) return {3, Encoding::Utf8};
    if (!hasHighByte(bytes)) return {0, Encoding::Ascii};
    return {0, bytes.isValidUtf8() ? Encoding::Utf8 : Encoding::Windows1252};
}

QString decode(QByteArrayView part, Encoding encoding)
{
    if (encoding == Encoding::Ascii) return QString::fromLatin1(part);
    if (encoding == Encoding::Windows1252) return fromWindows1252(part);
    // Only the one mark taken off by detect() is dropped; a second one is part of the text.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return utf8.decode(part);
}

QString decode(const QByteArray& bytes)
{
    const Reading reading = detect(bytes);
    return decode(QByteArrayView(bytes).sliced(reading.textStart), reading.encoding);
}

} // namespace TextCodec
