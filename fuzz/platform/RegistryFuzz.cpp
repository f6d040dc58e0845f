// Any bytes as the registry file: parsing must not crash, and what it keeps must survive a write and
// a second read unchanged.
#include "platform/Registry.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    RegistryTree tree = RegistryTree::parse(bytes);
    const QByteArray written = tree.serialize();
    if (RegistryTree::parse(written).serialize() != written) std::abort();
    return 0;
}
