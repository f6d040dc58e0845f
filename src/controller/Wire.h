#pragma once
// Little-endian field access for CAPI messages, bounds-checked: a read past the end sets a flag and
// yields 0 instead of touching memory it must not.
#include <QByteArray>
#include <QString>
#include <cstdint>

namespace capictl {

class ByteReader {
public:
    explicit ByteReader(QByteArray bytes, int offset = 0) : bytes_(std::move(bytes)), pos_(offset) {}
    quint8 u8();
    quint16 u16();
    quint32 u32();
    quint64 u64();
    // A CAPI struct: a length byte (0xFF escapes to a 16-bit length) and that many bytes.
    QByteArray structure();
    void skip(int count);
    int position() const { return pos_; }
    int remaining() const { return bytes_.size() - pos_; }
    bool ok() const { return ok_; }

private:
    bool take(int count);
    QByteArray bytes_; // shared, not copied: readers often wrap a temporary
    int pos_;
    bool ok_ = true;
};

class ByteWriter {
public:
    ByteWriter& u8(quint8 value);
    ByteWriter& u16(quint16 value);
    ByteWriter& u32(quint32 value);
    ByteWriter& u64(quint64 value);
    // Writes a struct: length byte (or 0xFF and a 16-bit length above 254 bytes) and content.
    ByteWriter& structure(const QByteArray& content);
    ByteWriter& raw(const QByteArray& bytes);
    const QByteArray& bytes() const { return bytes_; }

private:
    QByteArray bytes_;
};

// Value of a 16/32-bit little-endian field at offset, 0 when it lies outside.
quint16 peek16(const QByteArray& bytes, int offset);
quint32 peek32(const QByteArray& bytes, int offset);
void poke16(QByteArray& bytes, int offset, quint16 value);

QString hex(const QByteArray& bytes);
QString hex16(quint32 value); // "0x" and 4 digits
QString hex32(quint32 value); // "0x" and 8 digits

} // namespace capictl
