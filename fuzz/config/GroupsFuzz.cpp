// Any bytes as the registry file: loading the groups and the lookups of a call must not crash, and
// groups saved and loaded again must come back unchanged.
#include "config/MSNGruppen.h"
#include "platform/Registry.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    TMSNGruppen groups;
    groups.LoadGroups(RegistryTree::parse(bytes));

    for (TMSN& group : groups.Gruppen) {
        for (const QString& msn : group.MSN) {
            const TMSNGruppen::Anruf call = groups.FindSubscriber(msn, QStringLiteral("0711123"));
            if (!call.Gruppe || !call.Teilnehmer) std::abort();
        }
        for (const TTeilnehmer& subscriber : group.Teilnehmer)
            for (const TAnsagetext& entry : subscriber.Ansagetexte) group.FindGreeting(subscriber.Name, entry.Name);
        for (const TAnsagetext& entry : group.Ansagetexte) group.FindGreeting(QString(), entry.Name);
    }

    RegistryTree written;
    if (!groups.SaveGroups(written)) return 0; // names no key can carry
    TMSNGruppen again;
    again.LoadGroups(RegistryTree::parse(written.serialize()));
    if (!(again.Gruppen == groups.Gruppen)) std::abort();
    return 0;
}
