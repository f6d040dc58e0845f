// Any bytes as a ".MSG" file: reading must not crash, and a message that reads is written and read
// back with the same date, length and flags (and the same texts when they are plain ASCII: other
// texts may legitimately change code page on the way). The quick look for the "Neu" line in the raw
// bytes, which counting new messages relies on, must agree with the reading.
#include "store/StoreFiles.h"
#include "store/abNachricht.h"

#include <cstdint>
#include <cstdlib>

namespace {
bool isAscii(const QString& text)
{
    for (QChar c : text)
        if (c.unicode() >= 0x80) return false;
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TNachricht msg(QStringLiteral("/nonexistent"));
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (!msg.readBytes(bytes)) return 0;
    if (msg.Neu != StoreFiles::hasLine(bytes, "Neu")) std::abort();
    msg.CallerText();
    msg.LineText();

    TNachricht again(msg);
    if (!again.readBytes(msg.toBytes())) std::abort();
    if (again.Datum != msg.Datum || again.Dauer != msg.Dauer || again.Neu != msg.Neu ||
        again.Aufgenommen != msg.Aufgenommen || again.Entgegengenommen != msg.Entgegengenommen ||
        again.Abgelehnt != msg.Abgelehnt)
        std::abort();
    const QStringList texts = {msg.Anrufer, msg.Nummer, msg.Leitung, msg.MSN};
    if (isAscii(texts.join(QString())) && QStringList{again.Anrufer, again.Nummer, again.Leitung, again.MSN} != texts)
        std::abort();
    return 0;
}
