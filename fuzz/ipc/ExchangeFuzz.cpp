// Any bytes as a mailslot datagram: the frame check and the exchange rules behind it must neither
// crash nor deliver anything but a checked payload, and the fields they hand on hold no separator.
#include "ipc/Exchange.h"
#include "ipc/mdMailSlot.h"
#include "platform/TextCodec.h"

#include <cstdint>
#include <cstdlib>

namespace {

// The secure layer without a socket: the datagram is handed in as a delivery step would.
class Probe : public TmdSecureMail {
public:
    using TmdSecureMail::DoMessageAvail;
};

void check(const QString& text, QString& lastMessageId)
{
    const QString before = lastMessageId;
    const auto notice = Exchange::Accept(text, lastMessageId);
    if (!notice) {
        if (lastMessageId != before) std::abort(); // an ignored text leaves the id alone
        return;
    }
    if (notice->id != text.left(4) || lastMessageId != notice->id || text.size() < 5) std::abort();
    for (const QString* field : {&notice->sender, &notice->command, &notice->group})
        if (field->contains(Exchange::FieldSeparator)) std::abort();
    if (Exchange::FieldCount(text.mid(4)) < 1) std::abort();
    const TJournalSelection views[] = {
        {}, {true, notice->group, false}, {true, Exchange::RootNodeText, true}};
    for (const TJournalSelection& view : views) {
        // A journal that shows the notice's own group always takes it.
        if (view.selected && !JournalActualizeWanted(view, notice->group)) std::abort();
        JournalForegroundWanted(view, notice->group);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray datagram(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    static QString lastMessageId;
    Probe mail;
    bool delivered = false;
    mail.OnMessageAvail = [&](QObject*, const QString& payload) {
        delivered = true;
        if (payload != TextCodec::decode(datagram.mid(8))) std::abort();
        check(payload, lastMessageId);
    };
    mail.DoMessageAvail(datagram);
    if (delivered != SecureFrameValid(datagram)) std::abort();
    // The same bytes as a copy-data text: no frame around them.
    check(TextCodec::decode(datagram), lastMessageId);
    return 0;
}
