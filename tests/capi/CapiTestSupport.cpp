#include "CapiTestSupport.h"

#include "platform/Clock.h"
#include "platform/Regional.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QtEndian>

QByteArray hexBytes(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

QString hexText(const QByteArray& bytes)
{
    QString text;
    // Each byte becomes two upper-case hex digits and a blank: bytes 1A 00 give "1A 00" once the
    // trailing blank is trimmed.
    for (char c : bytes) text += QStringLiteral("%1 ").arg(quint8(c), 2, 16, QLatin1Char('0')).toUpper();
    return text.trimmed();
}

QByteArray capiMsg(quint8 command, quint8 subCommand, quint16 number, const char* parameters, quint16 applId)
{
    const QByteArray body = hexBytes(parameters);
    QByteArray msg(8, '\0');
    // The length word counts header and parameters: parameters "01000000" give 12, written as 0C
    // 00.
    qToLittleEndian<quint16>(quint16(8 + body.size()), msg.data());
    qToLittleEndian<quint16>(applId, msg.data() + 2);
    msg[4] = char(command);
    msg[5] = char(subCommand);
    qToLittleEndian<quint16>(number, msg.data() + 6);
    return msg + body;
}

QByteArray profile(quint16 controllers, quint16 channels, quint32 options, quint32 b1, quint32 b2, quint32 b3)
{
    // Controllers go at offset 0 and channels at 2, options at 4, then the B1, B2 and B3 masks at
    // 8, 12 and 16; the rest stays zero.
    QByteArray p(64, '\0');
    qToLittleEndian<quint16>(controllers, p.data());
    qToLittleEndian<quint16>(channels, p.data() + 2);
    qToLittleEndian<quint32>(options, p.data() + 4);
    qToLittleEndian<quint32>(b1, p.data() + 8);
    qToLittleEndian<quint32>(b2, p.data() + 12);
    qToLittleEndian<quint32>(b3, p.data() + 16);
    return p;
}

void CapiTest::SetUp()
{
    standin_reset();
    TCapi20Temp::setLibraryName(QStringLiteral(CAPI_STANDIN_PATH));
    // A fixed clock makes the date and time prefix of every trace line known in advance.
    Clock::set(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
    tracePrefix = Regional::current().formatDateTime(Clock::Now()) + QLatin1Char(' ');
    tracePath = TestEnvironment::freshInstallDir() + QStringLiteral("ab25log.txt");
}

void CapiTest::TearDown()
{
    standin_reset();
    TCapi20Temp::setLibraryName({});
    Clock::useSystemTime();
}

void CapiTest::installCard(quint32 options)
{
    standin_set_card("Hersteller X", "1234567", 2, 0, 48, 107);
    // Both profiles report one controller; only controller 1 has two channels and the given
    // options.
    standin_set_profile(0, reinterpret_cast<const unsigned char*>(profile(1, 0, 0).constData()));
    standin_set_profile(1, reinterpret_cast<const unsigned char*>(profile(1, 2, options).constData()));
}

StandInMessage CapiTest::put(size_t index) const
{
    StandInMessage m{};
    // A missing index records a test failure and yields an all-zero message.
    EXPECT_TRUE(standin_put_message(index, &m)) << "no message " << index;
    return m;
}

QList<QByteArray> CapiTest::puts() const
{
    QList<QByteArray> list;
    for (size_t i = 0; i < standin_put_count(); ++i) {
        const StandInMessage m = put(i);
        // Each message is cut at its little-endian length word.
        list << QByteArray(reinterpret_cast<const char*>(m.bytes), qFromLittleEndian<quint16>(m.bytes));
    }
    return list;
}

void CapiTest::deliver(TCapi20& capi, const QByteArray& msg, const QByteArray& data)
{
    standin_queue(capi.ApplId(), reinterpret_cast<const unsigned char*>(msg.constData()), size_t(msg.size()),
                  reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()));
    capi.PollingStep();
}

QStringList CapiTest::traceLines() const
{
    QFile file(tracePath);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList lines;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.isEmpty()) continue;
        QString text = QString::fromUtf8(line);
        // Every line must end in the CR left before the LF it was split at, and must begin with
        // the fixed prefix; the CR is then chopped off.
        EXPECT_TRUE(text.endsWith(QLatin1Char('\r'))) << text.toStdString();
        EXPECT_TRUE(text.startsWith(tracePrefix)) << text.toStdString();
        text.chop(1);
        lines << text.mid(tracePrefix.size());
    }
    return lines;
}
