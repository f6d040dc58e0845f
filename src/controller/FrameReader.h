#pragma once
// Reassembles the frames of the library's TCP stream: a type byte, a 16-bit length L and L bytes of
// message. TCP may cut the stream anywhere, so bytes are collected until a frame is whole.
#include <QByteArray>
#include <optional>

namespace capictl {

class FrameReader {
public:
    static constexpr int HeaderSize = 3;

    void feed(const QByteArray& bytes);
    // The next complete frame's content (without the 3-byte header), if one has arrived.
    std::optional<QByteArray> next();
    // Bytes received that do not yet form a whole frame.
    int pending() const { return buffer_.size() - consumed_; }

private:
    QByteArray buffer_;
    int consumed_ = 0;
};

// A frame around one message, as the library expects it: 0x80, 16-bit length, message.
QByteArray frame(const QByteArray& message);

} // namespace capictl
