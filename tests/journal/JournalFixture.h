#pragma once
// A journal over a store of its own: an installation directory with the server's program file, the
// messages the test writes into it, and the window built and shown offscreen.
#include "journal/jrnmain.h"
#include "store/abNachricht.h"
#include "support/HoldingProcess.h"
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

// Runs a program of the tests and waits for it, serving the event loop meanwhile (it may be talking
// to this process's window); its exit code, -1 when it did not end normally.
int runProgram(const QString& program, const QStringList& arguments);
// The server's notice to the journals, sent from a process of its own.
int sendNotice(const QString& command, const QString& group);
// The server's "Actualize" notice for the group, and the journal's reload it causes; false when none
// came.
bool reloadByNotice(TfrmJournal& journal, const QString& group);
// Another program changing the store with the store's code (tests/journal/StoreActor.cpp).
int runStoreActor(const QStringList& arguments);

class JournalFixture : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the message (and its memo) into the store; the path of its ".MSG".
    QString AddMessage(const SampleMessage& sample);
    // The server's call recording the message, in a process of its own that holds the recording
    // until it is killed.
    static std::unique_ptr<HoldingProcess> RunningCall(const QString& msgFile);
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
