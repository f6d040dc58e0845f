#pragma once
// The greeting tree of the options dialog: the fixed greeting names, and the time-dependent variants a
// greeting table adds below its top-level greetings.
#include "config/Teilnehmer.h"

#include <QList>
#include <QString>
#include <QStringList>

struct AnsagenKnoten {
    QString name;   // the greeting name: the captions along the path, joined with "\"
    QString parent; // empty for a top-level node
    QString caption;
    bool leaf = true;    // a greeting of its own (not a heading such as "Fernabfrage")
    bool period = false; // a time-dependent variant: name = parent "\" period
};

// The fixed nodes, each after its parent.
const QList<AnsagenKnoten>& FixedGreetingNodes();
// The fixed tree followed by one child per table entry "top-level name\rest" that is no fixed node.
QList<AnsagenKnoten> GreetingTree(const QList<TAnsagetext>& table);
// The file of the entry of that name (case ignored), or empty when there is none.
QString GreetingEntryFile(const QList<TAnsagetext>& table, const QString& name);
bool HasGreetingEntry(const QList<TAnsagetext>& table, const QString& name);
// Removes every entry of that name (case ignored).
void RemoveGreetingEntries(QList<TAnsagetext>& table, const QString& name);
