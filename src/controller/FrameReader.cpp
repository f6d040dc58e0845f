/*
 * Collects TCP bytes into whole frames and wraps outgoing messages in the same 3-byte header.
 */
#include "FrameReader.h"

#include "Wire.h"

namespace capictl {

void FrameReader::feed(const QByteArray& bytes)
{
    // Used frames are cut off only on the next feed, so a run of next() calls moves an offset
    // instead of shifting the buffer each time.
    if (consumed_ > 0) {
        buffer_.remove(0, consumed_);
        consumed_ = 0;
    }
    buffer_.append(bytes);
}

std::optional<QByteArray> FrameReader::next()
{
    if (pending() < HeaderSize) return std::nullopt;
    // The length follows the type byte, whose value is not checked.
    const int length = peek16(buffer_, consumed_ + 1);
    if (pending() < HeaderSize + length) return std::nullopt;
    QByteArray message = buffer_.mid(consumed_ + HeaderSize, length);
    consumed_ += HeaderSize + length;
    return message;
}

QByteArray frame(const QByteArray& message)
{
    return ByteWriter().u8(0x80).u16(static_cast<quint16>(message.size())).raw(message).bytes();
}

} // namespace capictl
