// Any bytes as a profile file: parsing, reading every value and writing back must neither crash nor
// lose the keys it understood.
#include "platform/IniFile.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    IniFile ini = IniFile::fromBytes(bytes);
    for (const QString& section : ini.sections())
        for (const QString& key : ini.keys(section)) {
            ini.readInteger(section, key, 0);
            ini.readBool(section, key, false);
        }
    const QByteArray written = ini.toBytes();
    IniFile again = IniFile::fromBytes(written);
    if (again.toBytes() != written) std::abort(); // a written file reads back to itself
    return 0;
}
