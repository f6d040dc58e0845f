#pragma once
// What the CAPI tests share: a fixture that points the component at the stand-in library with a
// known card, builds messages from hex text, delivers them through the real fetch path, reads back
// what was put, and reads the trace file.
#include "CapiStandIn.h"
#include "capi/Capi20Ext.h"
#include "support/WaitUntil.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <initializer_list>
#include <ostream>

// Readable QStrings in failure messages.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

// "1A 00 01" -> bytes.
QByteArray hexBytes(const char* text);
// Upper-case hex with a blank after every byte, for readable failures.
QString hexText(const QByteArray& bytes);
// A complete message: header with the length computed, then the parameter bytes (hex text).
QByteArray capiMsg(quint8 command, quint8 subCommand, quint16 number, const char* parameters,
                   quint16 applId = 1);
// The 64-byte profile of one controller.
QByteArray profile(quint16 controllers, quint16 channels, quint32 options, quint32 b1 = 3, quint32 b2 = 3,
                   quint32 b3 = 1);

class CapiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // One controller with two B channels; the given global options.
    void installCard(quint32 options = 0);
    // Every message put since the last clear, as far as its length word says.
    QList<QByteArray> puts() const;
    StandInMessage put(size_t index) const;
    // Queues a message for the application and lets a polling component fetch and dispatch it.
    void deliver(TCapi20& capi, const QByteArray& msg, const QByteArray& data = {});
    // The trace file's lines without their date and time prefix (and without CR LF).
    QStringList traceLines() const;
    QString tracePath;
    QString tracePrefix; // date, time and blank as every line of the trace begins
};
