#pragma once
// What an incoming INVITE means to a CAPI application: called and calling number, presentation and
// the law of the B channel. Everything here comes from the network and is treated as hostile.
#include "CallPlan.h"
#include "LineCodec.h"

#include <QString>
#include <optional>

struct sip_msg;
struct mbuf;

namespace sipline {

struct CallFacts {
    QString called;
    QString calling;       // digits only; empty when restricted or not a number
    int typeOfNumber = 0;  // 0 unknown, 1 international ("+")
    int presentation = 0;  // 0 allowed, 1 restricted, 2 not available
    int screening = 0;     // 0 user-provided, 3 network-provided (P-Asserted-Identity)
    std::optional<capictl::Law> law; // none: the offer has neither PCMA nor PCMU
};

// The number in a URI's user part ("+49 30-123", "0301234;phone-context=x"): digits, * and # only,
// at most 32 of them; nullopt when it is not a telephone number.
std::optional<QString> telephoneNumber(const QString& user, bool* international = nullptr);

// The first of PCMA and PCMU among the formats of the SDP offer's first audio stream.
std::optional<capictl::Law> offeredLaw(struct mbuf* sdp);

// The mapping of an INVITE (with its SDP body) onto CONNECT_IND. accountNumber, when set, is the
// called number; otherwise the request URI's user is.
CallFacts mapInvite(const struct sip_msg* msg, const QString& accountNumber);

// The call the controller offers for it on this controller.
capictl::CallPlan callPlan(const CallFacts& facts, int controller);

} // namespace sipline
