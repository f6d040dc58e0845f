// An INVITE is a stranger's: any bytes must decode or be refused, and what decodes must map onto
// the fields of CONNECT_IND without a crash, whatever its headers and SDP body say.
#include "InviteMapping.h"
#include "LibRe.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    sipline::Ref<mbuf> buffer(mbuf_alloc(size + 1));
    mbuf_write_mem(buffer.get(), data, size);
    buffer.get()->pos = 0;
    sipline::Ref<sip_msg> msg;
    if (sip_msg_decode(msg.out(), buffer.get()) == 0) {
        for (const QString& number : {QString(), QStringLiteral("4711")}) {
            const capictl::CallPlan plan = sipline::callPlan(sipline::mapInvite(msg.get(), number), 1);
            plan.calledPartyNumber();
            plan.callingPartyNumber();
            plan.bearerCapability();
        }
    }
    // The same bytes as an SDP body on their own.
    buffer.get()->pos = 0;
    sipline::offeredLaw(buffer.get());
    return 0;
}
