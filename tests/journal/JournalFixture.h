#pragma once
// A journal over a store of its own: an installation directory with the server's program file, the
// messages the test writes into it, and the window built and shown offscreen.
#include "journal/jrnmain.h"
#include "store/abNachricht.h"
#include "support/ScriptedDialogs.h"

#include <QDateTime>
#include <QString>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

struct SampleMessage {
    QString group;
    QDateTime datum;
    QString anrufer;
    QString nummer;
    QString msn;
    bool aufgenommen = false;
    bool entgegengenommen = false;
    bool abgelehnt = false;
    bool neu = false;
    bool memo = false;
};

class JournalFixture : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the message (and its memo) into the store; the path of its ".MSG".
    QString AddMessage(const SampleMessage& sample);
    // A new window for the installation, shown, with its first load done.
    TfrmJournal& OpenJournal();
    void CloseJournal();
    // The rows' texts of one column (1..4) and the images, in list order.
    QStringList Column(int text) const;
    QList<int> Images() const;
    int RowOf(const QString& msgFile) const;

    QString install;
    QString programPath;
    ScriptedDialogs dialogs;
    std::unique_ptr<TfrmJournal> journal;
};
