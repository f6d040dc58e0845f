#pragma once
// Text files are written in Windows-1252 when every character fits, else in UTF-8; readers accept both.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace TextCodec {

bool fitsWindows1252(const QString& text);
QByteArray encode(const QString& text);
// Valid UTF-8 with at least one non-ASCII byte reads as UTF-8 (a leading BOM is dropped); anything
// else as Windows-1252.
QString decode(const QByteArray& bytes);

// The same reading told once for a whole file, so that parts of it can be decoded alone: where the
// text begins (behind a UTF-8 mark) and how it is encoded.
enum class Encoding { Ascii, Utf8, Windows1252 }; // Ascii: no byte above 0x7F in the whole file
struct Reading {
    qsizetype textStart = 0;
    Encoding encoding = Encoding::Windows1252;
};
Reading detect(QByteArrayView bytes);
// A part of the text behind textStart; one that does not split a character decodes as in decode().
QString decode(QByteArrayView part, Encoding encoding);

QByteArray toWindows1252(const QString& text); // characters that do not fit become '?'
QString fromWindows1252(QByteArrayView bytes);

} // namespace TextCodec
