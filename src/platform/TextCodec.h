#pragma once
// Text files are written in Windows-1252 when every character fits, else in UTF-8; readers accept both.
#include <QByteArray>
#include <QString>

namespace TextCodec {

bool fitsWindows1252(const QString& text);
QByteArray encode(const QString& text);
// Valid UTF-8 with at least one non-ASCII byte reads as UTF-8 (a leading BOM is dropped); anything
// else as Windows-1252.
QString decode(const QByteArray& bytes);

QByteArray toWindows1252(const QString& text); // characters that do not fit become '?'
QString fromWindows1252(const QByteArray& bytes);

} // namespace TextCodec
