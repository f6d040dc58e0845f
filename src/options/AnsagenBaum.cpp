/*
 * Builds the options dialog's greeting tree from a fixed list of indented lines, then adds a child
 * node for each time-dependent entry of a greeting table. Node names are paths of captions joined
 * with a backslash, the same form the table's entry names use. The remaining functions find, test
 * and remove table entries by name, ignoring case.
 */
#include "options/AnsagenBaum.h"

#include <algorithm>

namespace {

// The tree as indented lines: two blanks per level.
const char16_t* const fixedTree[] = {
    u"Hauptansage",
    u"Endansage",
    u"Piepton",
    u"Fernabfrage",
    u"  Ansage Hauptmenü",
    u"  Nachrichtenmenü",
    u"    Ansage Nachrichtenmenü",
    u"    keine weiteren Nachrichten",
    u"    Nachrichten gelöscht",
    u"  Config-Menü",
    u"    Ansage Config-Menü",
    u"    Ansagen-Aufnahme",
    u"    Code ändern",
    u"      neuen Code eingeben",
    u"      neuen Code eingeben 2",
    u"      neuer Code akzeptiert",
    u"      neuer Code abgelehnt",
    u"    Aktivierung",
    u"    Deaktivierung",
    u"    nur Ansage",
    u"    nur Ansage aus",
};

QList<AnsagenKnoten> buildFixedTree()
{
    QList<AnsagenKnoten> nodes;
    QStringList path;
    for (const char16_t* line : fixedTree) {
        const QString text = QString::fromUtf16(line);
        // Two leading blanks make one level: "    Code ändern" is four characters longer than its
        // trimmed text, so it has level 2.
        const int level = int(text.size() - text.trimmed().size()) / 2;
        // Cutting the path to the level drops the deeper captions of earlier lines, so the path
        // holds just this node's ancestors; after a level-3 line, "    Aktivierung" keeps
        // "Fernabfrage" and "Config-Menü".
        path.resize(level);
        AnsagenKnoten node;
        node.parent = path.join('\\');
        node.caption = text.trimmed();
        path.append(node.caption);
        node.name = path.join('\\');
        // A node with a parent turns that parent into a heading; the parent is already in the list
        // because each line follows its parent.
        if (level > 0)
            for (AnsagenKnoten& parent : nodes)
                if (parent.name == node.parent) parent.leaf = false;
        nodes.append(node);
    }
    return nodes;
}

bool sameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

const QList<AnsagenKnoten>& FixedGreetingNodes()
{
    // Built once, on the first call.
    static const QList<AnsagenKnoten> nodes = buildFixedTree();
    return nodes;
}

QList<AnsagenKnoten> GreetingTree(const QList<TAnsagetext>& table)
{
    QList<AnsagenKnoten> nodes = FixedGreetingNodes();
    const auto isFixed = [](const QString& name) {
        const auto& fixed = FixedGreetingNodes();
        return std::any_of(fixed.begin(), fixed.end(), [&](const AnsagenKnoten& node) { return sameName(node.name, name); });
    };
    for (const TAnsagetext& entry : table) {
        // Entries for fixed names, in any case, get no extra node.
        if (isFixed(entry.Name)) continue;
        const qsizetype split = entry.Name.indexOf('\\');
        // A name without a backslash adds no node here.
        if (split < 0) continue;
        const QString top = entry.Name.left(split);
        // The part before the first backslash must name a fixed top-level node exactly, case
        // included.
        const bool topLevel = std::any_of(nodes.begin(), nodes.end(), [&](const AnsagenKnoten& node) {
            return node.parent.isEmpty() && !node.period && node.name == top;
        });
        if (!topLevel) continue;
        AnsagenKnoten child;
        child.parent = top;
        // Only the first backslash splits: "Hauptansage\a\b" becomes a child of "Hauptansage"
        // captioned "a\b".
        child.caption = entry.Name.mid(split + 1);
        child.name = entry.Name;
        child.period = true;
        nodes.append(child);
    }
    return nodes;
}

QString GreetingEntryFile(const QList<TAnsagetext>& table, const QString& name)
{
    // When several entries match, the first one's file is returned.
    for (const TAnsagetext& entry : table)
        if (sameName(entry.Name, name)) return entry.Datei;
    return QString();
}

bool HasGreetingEntry(const QList<TAnsagetext>& table, const QString& name)
{
    return std::any_of(table.begin(), table.end(), [&](const TAnsagetext& entry) { return sameName(entry.Name, name); });
}

void RemoveGreetingEntries(QList<TAnsagetext>& table, const QString& name)
{
    table.removeIf([&](const TAnsagetext& entry) { return sameName(entry.Name, name); });
}
