/*
 * Tests TextCodec, which writes text as Windows-1252 when every character fits and as UTF-8
 * otherwise. It reads either form back and drops a UTF-8 byte order mark. Encoding also falls back
 * to UTF-8 when the single-byte form would read as valid UTF-8, so that each test text decodes to
 * what was encoded.
 */
#include "platform/TextCodec.h"

#include <gtest/gtest.h>

TEST(TextCodec, WritesWindows1252WhenEveryCharacterFits)
{
    const QString text = QString::fromUtf8("Grüße € „Anrufer“ Œ");
    const QByteArray bytes = TextCodec::encode(text);
    EXPECT_EQ(bytes, QByteArray("Gr\xFC\xDF" "e \x80 \x84" "Anrufer\x93 \x8C"));
    EXPECT_EQ(TextCodec::decode(bytes), text);
}

TEST(TextCodec, FallsBackToUtf8ForCharactersOutsideTheCodePage)
{
    // Ł and the telephone sign have no single-byte code, so the whole text goes out as UTF-8, ü
    // included.
    const QString text = QString::fromUtf8("Łódź ☎ Müller");
    const QByteArray bytes = TextCodec::encode(text);
    EXPECT_EQ(bytes, text.toUtf8());
    EXPECT_EQ(TextCodec::decode(bytes), text);
}

TEST(TextCodec, ReadsBothEncodingsAndDropsBom)
{
    struct Case {
        QByteArray bytes;
        QString text;
    } cases[] = {
        {"plain ascii", "plain ascii"},
        {"M\xFCller", QString::fromUtf8("Müller")},
        {"M\xC3\xBCller", QString::fromUtf8("Müller")},
        {"\xEF\xBB\xBFM\xC3\xBCller", QString::fromUtf8("Müller")},
        {"\x81\x8D\x8F\x90\x9D", QString(QChar(0x81)) + QChar(0x8D) + QChar(0x8F) + QChar(0x90) + QChar(0x9D)},
        {QByteArray(), QString()},
    };
    // The fifth case expects each byte to read as the code point of the same value, and an empty
    // array reads as an empty string.
    for (const Case& c : cases) EXPECT_EQ(TextCodec::decode(c.bytes), c.text) << c.bytes.toHex().toStdString();
}

TEST(TextCodec, EveryTextReadsBackAsWritten)
{
    // Windows-1252 bytes that happen to be valid UTF-8 would change on reading: those go out as UTF-8.
    const QString texts[] = {QString::fromUtf8("„BÄ“"), QString::fromUtf8("BÄ“"), QString::fromUtf8("Ã…"), QString::fromUtf8("Müller"),
                             QString::fromUtf8("ß"), QString(QChar(0x81)), QString(QChar(0xFEFF)) + "x",
                             QString::fromUtf8("ï»¿k=PeÃ…á")};
    // The texts are chosen so that their single-byte form could be taken for UTF-8 or a byte order
    // mark, and each must come back unchanged.
    for (const QString& text : texts) EXPECT_EQ(TextCodec::decode(TextCodec::encode(text)), text) << text.toStdString();
    EXPECT_EQ(TextCodec::encode(QString::fromUtf8("BÄ“")), QString::fromUtf8("BÄ“").toUtf8()); // C4 93 is UTF-8
    EXPECT_EQ(TextCodec::encode(QString::fromUtf8("„BÄ“")), QByteArray("\x84" "B\xC4\x93")); // 84 is not
    // The single-byte form of Müller is not valid UTF-8, so Windows-1252 is kept.
    EXPECT_EQ(TextCodec::encode(QString::fromUtf8("Müller")), QByteArray("M\xFCller"));
}
