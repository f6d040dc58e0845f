/*
 * Reads and writes the little-endian integers and length-prefixed structs of CAPI messages. Every
 * ByteReader read first asks take whether enough bytes remain. After one failed read the reader
 * stays failed, so later reads yield 0 and ok() reports the whole run. ByteWriter appends to one
 * growing array and returns itself so calls chain.
 */
#include "Wire.h"

namespace capictl {

bool ByteReader::take(int count)
{
    // Only checks; callers advance pos_. The failure is sticky: once ok_ is false, every later
    // take fails, even for count 0.
    if (!ok_ || count < 0 || count > remaining()) {
        ok_ = false;
        return false;
    }
    return true;
}

quint8 ByteReader::u8()
{
    if (!take(1)) return 0;
    return static_cast<quint8>(bytes_[pos_++]);
}

quint16 ByteReader::u16()
{
    if (!take(2)) return 0;
    const quint16 value = peek16(bytes_, pos_);
    pos_ += 2;
    return value;
}

quint32 ByteReader::u32()
{
    if (!take(4)) return 0;
    const quint32 value = peek32(bytes_, pos_);
    pos_ += 4;
    return value;
}

quint64 ByteReader::u64()
{
    const quint64 low = u32();
    const quint64 high = u32();
    // Low word first. If either half ran short, the result is 0 rather than a half-read value.
    return ok_ ? (high << 32) | low : 0;
}

QByteArray ByteReader::structure()
{
    int length = u8();
    // Example: bytes 03 aa bb cc give content aabbcc. FF 2C 01 followed by 300 bytes gives a
    // 300-byte content.
    if (length == 0xFF) length = u16();
    if (!take(length)) return {};
    QByteArray content = bytes_.mid(pos_, length);
    pos_ += length;
    return content;
}

void ByteReader::skip(int count)
{
    if (take(count)) pos_ += count;
}

ByteWriter& ByteWriter::u8(quint8 value)
{
    bytes_.append(static_cast<char>(value));
    return *this;
}

ByteWriter& ByteWriter::u16(quint16 value)
{
    return u8(value & 0xFF).u8(value >> 8);
}

ByteWriter& ByteWriter::u32(quint32 value)
{
    return u16(value & 0xFFFF).u16(value >> 16);
}

ByteWriter& ByteWriter::u64(quint64 value)
{
    return u32(value & 0xFFFFFFFFu).u32(value >> 32);
}

ByteWriter& ByteWriter::structure(const QByteArray& content)
{
    // A size of exactly 255 takes the escape, because a plain 0xFF length byte would read back as
    // the escape marker.
    if (content.size() < 0xFF) {
        u8(static_cast<quint8>(content.size()));
    } else {
        u8(0xFF).u16(static_cast<quint16>(content.size()));
    }
    return raw(content);
}

ByteWriter& ByteWriter::raw(const QByteArray& bytes)
{
    bytes_.append(bytes);
    return *this;
}

quint16 peek16(const QByteArray& bytes, int offset)
{
    if (offset < 0 || offset + 2 > bytes.size()) return 0;
    return static_cast<quint8>(bytes[offset]) | static_cast<quint16>(static_cast<quint8>(bytes[offset + 1]) << 8);
}

quint32 peek32(const QByteArray& bytes, int offset)
{
    if (offset < 0 || offset + 4 > bytes.size()) return 0;
    return peek16(bytes, offset) | static_cast<quint32>(peek16(bytes, offset + 2)) << 16;
}

void poke16(QByteArray& bytes, int offset, quint16 value)
{
    if (offset < 0 || offset + 2 > bytes.size()) return;
    bytes[offset] = static_cast<char>(value & 0xFF);
    bytes[offset + 1] = static_cast<char>(value >> 8);
}

QString hex(const QByteArray& bytes)
{
    return bytes.isEmpty() ? QStringLiteral("-") : QString::fromLatin1(bytes.toHex());
}

QString hex16(quint32 value)
{
    // Only the low 16 bits are shown: 0x12345 gives "0x2345".
    return QStringLiteral("0x%1").arg(value & 0xFFFF, 4, 16, QLatin1Char('0'));
}

QString hex32(quint32 value)
{
    return QStringLiteral("0x%1").arg(value, 8, 16, QLatin1Char('0'));
}

} // namespace capictl
