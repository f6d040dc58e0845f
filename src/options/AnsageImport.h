#pragma once
// Brings a greeting file into the greeting directory in the form the line plays: 8 kHz mono 16-bit
// PCM, converted from any PCM WAVE the reader accepts.
#include <QString>

struct AnsageImport {
    QString file;  // the stored greeting's full path; empty when the import failed
    QString error; // why it failed
};

// Converts the source into the directory under its own base name with ".wav"; a name taken by another
// file gets " (2)", " (3)", ... so no greeting in use is overwritten. A source that lies in the
// directory already in the line's format is used where it is.
AnsageImport ImportGreeting(const QString& source, const QString& directory);
