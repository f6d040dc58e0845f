// Scenario files and control commands are typed by people or written by tests: any text must parse
// into calls or an error, never crash.
#include "Scenario.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const isdnsim::ParseResult result = isdnsim::parseScenario(text, QStringLiteral("/"));
    for (const capictl::CallPlan& call : result.calls) {
        call.callingPartyNumber();
        call.bearerCapability();
    }
    isdnsim::parseCallLine(text, QStringLiteral("/"), nullptr);
    return 0;
}
