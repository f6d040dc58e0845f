/*
 * Tests the A-law and µ-law conversions against sox, the spandsp encoder and printed tables, and
 * tests TWave's reading and writing of WAV files. The helpers build RIFF files byte by byte, so
 * each test can lay out chunks, sizes and defects exactly. readAll records the block boundaries of
 * ReadSamples as well as the samples, so the expected reads fix how much each call consumes.
 * Writing is checked through the header bytes, sox reading the file back, a size-limited file and
 * a writer killed mid-recording.
 */
#include "audio/Alawwav.h"

#include "AudioOracles.h"
#include "support/TestEnvironment.h"
#include "support/WriteFailure.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <functional>
#include <gtest/gtest.h>
#include <csignal>
#include <spandsp.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace AudioOracles;

namespace {

// Every call of ReadSamples(1024) until the end of the data.
std::vector<std::vector<qint16>> readAll(TWave& wave)
{
    // The loop ends at the first call that returns 0; each block copies the count samples that the
    // call left in the wave's buffer.
    std::vector<std::vector<qint16>> blocks;
    while (const int count = wave.ReadSamples(WaveBufferSamples))
        blocks.emplace_back(wave.samples(), wave.samples() + count);
    return blocks;
}

QByteArray le16(quint16 value)
{
    QByteArray bytes(2, '\0');
    // RIFF stores every number little-endian.
    qToLittleEndian(value, bytes.data());
    return bytes;
}

QByteArray le32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

QByteArray chunk(const char* id, const QByteArray& content)
{
    // The size field counts the content without its pad byte: "abc" gives the id, 3, "abc" and one
    // zero byte, 12 bytes in all.
    QByteArray bytes = QByteArray(id) + le32(quint32(content.size())) + content;
    if (content.size() % 2) bytes += '\0';
    return bytes;
}

QByteArray fmtChunk(quint16 tag, quint16 channels, quint32 rate, quint16 bits)
{
    // Frame and byte rate follow from the other fields: 8000 Hz, mono, 16 bit gives a frame of 2
    // and 16000 bytes a second.
    const quint16 frame = quint16(channels * bits / 8);
    return chunk("fmt ",
                 le16(tag) + le16(channels) + le32(rate) + le32(rate * frame) + le16(frame) + le16(bits));
}

QByteArray riff(const QByteArray& chunks, int sizeError = 0)
{
    // The size counts "WAVE" and the chunks but not "RIFF" and the size field itself; sizeError
    // moves it off the file's length.
    return "RIFF" + le32(quint32(chunks.size() + 4 + sizeError)) + "WAVE" + chunks;
}

const QByteArray SixSamples = QByteArray::fromHex("0100feff0080ff7f3412cdab"); // 1, -2, -32768, 32767, ...
// Must stay the little-endian reading of SixSamples, pair by pair.
const std::vector<qint16> SixSampleValues = {1, -2, -32768, 32767, 0x1234, qint16(0xABCD)};

} // namespace

TEST(LawConversion, ULawDecodingAgreesWithSoxForEveryCode)
{
    QTemporaryDir dir;
    QByteArray codes;
    // All 256 codes once, in code order, so expected[code] is sox's decoding of code.
    for (int code = 0; code < 256; ++code) codes += char(code);
    ASSERT_TRUE(writeFile(dir.filePath("all.ul"), codes));
    ASSERT_EQ(sox({"-t", "raw", "-e", "u-law", "-b", "8", "-r", "8000", "-c", "1", dir.filePath("all.ul"),
                   "-t", "raw", "-e", "signed-integer", "-b", "16", dir.filePath("all.raw")}),
              QString());
    const std::vector<qint16> expected = fromRaw16(readFile(dir.filePath("all.raw")));
    // One 16-bit sample per code shows that sox decoded all 256 codes.
    ASSERT_EQ(expected.size(), 256u);
    for (int code = 0; code < 256; ++code) EXPECT_EQ(ULawToLinear(quint8(code)), expected[code]) << code;
}

TEST(LawConversion, ULawEncodingAgreesWithTheClassicEncoderForEverySample)
{
    // ASSERT stops at the first differing sample instead of reporting up to 65536 failures.
    for (int sample = -32768; sample <= 32767; ++sample)
        ASSERT_EQ(LinearToULaw(qint16(sample)), linear_to_ulaw(sample)) << sample;
}

// Both tables as the line's A-law bytes were always converted; transcribed line by line.
TEST(LawConversion, ALawTablesAreThePrintedOnes)
{
    const char* aLawToULaw[16] = {
        "AB 2B E3 63 8B 0B C9 49 BA 3A F6 76 9B 1B D7 57", "A3 23 DD 5D 83 03 C1 41 B2 32 EB 6B 93 13 CF 4F",
        "AF 2F E7 67 8F 0F CD 4D BE 3E FE 7E 9F 1F DB 5B", "A7 27 DF 5F 87 07 C5 45 B6 36 EF 6F 97 17 D3 53",
        "A9 29 E1 61 89 09 C7 47 B8 38 F2 72 99 19 D5 55", "A1 21 DC 5C 81 01 BF 3F B0 30 E9 69 91 11 CE 4E",
        "AD 2D E5 65 8D 0D CB 4B BC 3C FA 7A 9D 1D D9 59", "A5 25 DE 5E 85 05 C3 43 B4 34 ED 6D 95 15 D1 51",
        "AC 2C E4 64 8C 0C CA 4A BB 3B F8 78 9C 1C D8 58", "A4 24 DE 5E 84 04 C2 42 B3 33 EC 6C 94 14 D0 50",
        "B0 30 E8 68 90 10 CE 4E BF 3F FE 7E A0 20 DC 5C", "A8 28 E0 60 88 08 C6 46 B7 37 F0 70 98 18 D4 54",
        "AA 2A E2 62 8A 0A C8 48 B9 39 F4 74 9A 1A D6 56", "A2 22 DD 5D 82 02 C0 40 B1 31 EA 6A 92 12 CF 4F",
        "AE 2E E6 66 8E 0E CC 4C BD 3D FC 7C 9E 1E DA 5A", "A6 26 DF 5F 86 06 C4 44 B5 35 EE 6E 96 16 D2 52",
    };
    const char* uLawToALaw[16] = {
        "AB 55 D5 15 95 75 F5 35 B5 45 C5 05 85 65 E5 25", "A5 5D DD 1D 9D 7D FD 3D BD 4D CD 0D 8D 6D ED 2D",
        "AD 51 D1 11 91 71 F1 31 B1 41 C1 01 81 61 E1 21", "59 D9 19 99 79 F9 39 B9 49 C9 09 89 69 E9 29 A9",
        "D7 17 97 77 F7 37 B7 47 C7 07 87 67 E7 27 A7 DF", "9F 7F FF 3F BF 4F CF 0F 8F 6F EF 2F 53 13 73 33",
        "B3 43 C3 03 83 63 E3 23 A3 5B DB 1B 9B 7B FB 3B", "BB BB 4B 4B CB CB 0B 0B 8B 8B 6B 6B EB EB 2B 2B",
        "AB 54 D4 14 94 74 F4 34 B4 44 C4 04 84 64 E4 24", "A4 5C DC 1C 9C 7C FC 3C BC 4C CC 0C 8C 6C EC 2C",
        "AC 50 D0 10 90 70 F0 30 B0 40 C0 00 80 60 E0 20", "58 D8 18 98 78 F8 38 B8 48 C8 08 88 68 E8 28 A8",
        "D6 16 96 76 F6 36 B6 46 C6 06 86 66 E6 26 A6 DE", "9E 7E FE 3E BE 4E CE 0E 8E 6E EE 2E 52 12 72 32",
        "B2 42 C2 02 82 62 E2 22 A2 5A DA 1A 9A 7A FA 3A", "BA BA 4A 4A CA CA 0A 0A 8A 8A 6A 6A EA EA 2A 2A",
    };
    for (int row = 0; row < 16; ++row) {
        // Spaces are removed so that fromHex sees 32 hex digits, which give 16 bytes;
        // row*16+column is then the code each byte belongs to.
        const QByteArray aToU = QByteArray::fromHex(QByteArray(aLawToULaw[row]).replace(' ', ""));
        const QByteArray uToA = QByteArray::fromHex(QByteArray(uLawToALaw[row]).replace(' ', ""));
        for (int column = 0; column < 16; ++column) {
            const quint8 code = quint8(row * 16 + column);
            // Decoding an A-law code must equal decoding the µ-law code the table maps it to.
            EXPECT_EQ(ALawToLinear(code), ULawToLinear(quint8(aToU[column]))) << int(code);
            // Every µ-law code but 0x7F (a second zero) is the encoding of its own decoded value.
            if (code != 0x7F) {
                // Encoding that decoded value as A-law must give the table's entry.
                EXPECT_EQ(LinearToALaw(ULawToLinear(code)), quint8(uToA[column])) << int(code);
            }
        }
    }
}

TEST(LawConversion, KnownValues)
{
    EXPECT_EQ(LinearToULaw(0), 0xFF);
    EXPECT_EQ(LinearToALaw(0), 0x2A);
    // A-law has no zero: 0 encodes to 0x2A, which decodes to 8.
    EXPECT_EQ(ALawToLinear(0x2A), 8);
    EXPECT_EQ(ULawToLinear(0xFF), 0);
    // The µ-law extremes are ±32124, short of the 16-bit limits.
    EXPECT_EQ(ULawToLinear(0x00), -32124);
    EXPECT_EQ(ULawToLinear(0x80), 32124);
    EXPECT_EQ(LinearToULaw(32767), 0x80); // beyond the last segment: the largest code of the sign
    EXPECT_EQ(LinearToULaw(-32768), 0x00);
}

TEST(LawConversion, BlockConversionsStopAtTheBufferAndTheSampleCount)
{
    QTemporaryDir dir;
    TWave wave(dir.filePath("x.wav"), TWave::WriteFile);
    std::vector<quint8> codes(1500, 0x2A);
    // There are 1500 codes but a 1024-sample buffer, so the block conversion stops at 1024, and
    // the last sample is still the decoded 8.
    ALawBlockToSamples(wave, codes.data(), int(codes.size()));
    EXPECT_EQ(wave.sampleCount(), 1024);
    EXPECT_EQ(wave.samples()[1023], 8);

    codes.assign(1500, 0x11);
    // Only three codes are converted, so the wave holds three samples.
    ULawBlockToSamples(wave, codes.data(), 3);
    ASSERT_EQ(wave.sampleCount(), 3);
    SamplesToULawBlock(wave, codes.data(), 1024);
    SamplesToALawBlock(wave, codes.data() + 10, 1024);
    // The encoders write only the three samples they hold, not the 1024 allowed. Codes 0 to 2 get
    // µ-law back, which is 0x11 again since 0x11 round-trips; codes 10 to 12 get the A-law of that
    // value; every other byte keeps 0x11.
    const std::vector<quint8> expected = {0x11,
                                          0x11,
                                          0x11,
                                          0x11,
                                          0x11,
                                          0x11,
                                          0x11,
                                          0x11,
                                          0x11,
                                          0x11,
                                          LinearToALaw(ULawToLinear(0x11)),
                                          LinearToALaw(ULawToLinear(0x11)),
                                          LinearToALaw(ULawToLinear(0x11)),
                                          0x11};
    EXPECT_EQ(std::vector<quint8>(codes.begin(), codes.begin() + 14), expected);
}

// Files made by sox from known samples read to what the rules give: per call the source bytes of 1024
// samples (made even, at most 16384, at most what is left), channels averaged, and of each call's
// frames those at which the 8 kHz phase wraps.
TEST(WaveRead, SoxFilesReadToTheSamplesTheRulesGive)
{
    QTemporaryDir dir;
    quint32 seed = 12345;
    // A fixed-seed linear congruential generator makes every run write the same files; the shift
    // drops the low bits.
    const auto random = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    for (const int rate : {8000, 11025, 16000, 44100, 48000, 96000}) {
        for (const int bits : {8, 16}) {
            for (const int channels : {1, 2}) {
                SCOPED_TRACE(QStringLiteral("%1 Hz %2 bit %3 channels")
                                 .arg(rate)
                                 .arg(bits)
                                 .arg(channels)
                                 .toStdString());
                const int frames = 20001;
                QByteArray raw;
                std::vector<int> mixed(frames, 0);
                for (int f = 0; f < frames; ++f) {
                    for (int c = 0; c < channels; ++c) {
                        const quint32 r = random();
                        // 8-bit WAV samples are unsigned: byte 0 becomes -32768 and byte 255
                        // becomes 32512.
                        const int value = bits == 8 ? (int(r & 0xFF) - 128) * 256 : qint16(r & 0xFFFF);
                        raw += bits == 8 ? QByteArray(1, char(r & 0xFF)) : le16(quint16(r & 0xFFFF));
                        // The average divides each channel before adding, with C++'s truncation
                        // toward zero, and the reads are expected to match it exactly.
                        mixed[f] += value / channels;
                    }
                }
                ASSERT_TRUE(writeFile(dir.filePath("in.raw"), raw));
                const QString file =
                    dir.filePath(QStringLiteral("sox-%1-%2-%3.wav").arg(rate).arg(bits).arg(channels));
                // sox gets the same raw bytes with their encoding stated, the 8-bit ones as
                // unsigned.
                ASSERT_EQ(
                    sox({"-t", "raw", "-r", QString::number(rate), "-c", QString::number(channels), "-b",
                         QString::number(bits), "-e", bits == 8 ? "unsigned-integer" : "signed-integer",
                         dir.filePath("in.raw"), file}),
                    QString());

                const int frameBytes = channels * bits / 8;
                std::vector<std::vector<qint16>> expected;
                for (qint64 first = 0; first < frames;) {
                    // Bytes per call: 44100 Hz, 16 bit stereo gives 1024*4*44100/8000 = 22579,
                    // made even as 22580 and capped at 16384, which is 4096 frames.
                    qint64 bytes = qint64(1024) * frameBytes * rate / 8000;
                    bytes = std::min<qint64>({bytes + bytes % 2, 16384, (frames - first) * frameBytes});
                    std::vector<qint16> block;
                    for (qint64 j = 0; j < bytes / frameBytes; ++j) {
                        // Frame j is kept where j*8000/rate passes a whole number, and j restarts
                        // at 0 in each call, so the phase restarts too. At 16000 Hz that keeps
                        // frames 1, 3, 5 and so on; at 8000 Hz it keeps every frame.
                        if ((j + 1) * 8000 / rate > j * 8000 / rate)
                            block.push_back(qint16(mixed[first + j]));
                    }
                    if (block.empty()) break; // ReadSamples gives 0, which ends the reading
                    expected.push_back(block);
                    // The next call starts after every frame this one consumed, dropped ones
                    // included.
                    first += bytes / frameBytes;
                }

                TWave wave(file, TWave::ReadFileOrResource);
                ASSERT_TRUE(wave.IsOpen());
                EXPECT_EQ(wave.FormatText(), QStringLiteral("PCM %1Hz %2bit %3")
                                                 .arg(rate)
                                                 .arg(bits)
                                                 .arg(channels == 1 ? "mono" : "stereo"));
                // 20001 frames at 8000 Hz is 2.500125 s, shown as "2,5 sek." with a decimal comma.
                EXPECT_EQ(wave.DurationText(), QString::asprintf("%0.1f", double(frames) / rate).replace('.', ',') + " sek.");
                EXPECT_EQ(readAll(wave), expected);
            }
        }
    }
}

TEST(WaveRead, HeaderLayoutsThatOpen)
{
    const QByteArray fmt = fmtChunk(1, 1, 8000, 16);
    const QByteArray data = chunk("data", SixSamples);
    // Its content is 15 bytes, so chunk adds a pad byte that the reader must skip.
    const QByteArray list = chunk("LIST", QByteArray("INFOISFT\x03\0\0\0sox", 15)); // odd size, padded
    // mid(8) drops fmtChunk's id and size, leaving its 16 bytes; two more zero bytes make an
    // 18-byte fmt chunk.
    const QByteArray extensibleFmt = chunk("fmt ", fmt.mid(8) + le16(0));
    struct Case {
        const char* layout;
        QByteArray file;
    } cases[] = {
        {"canonical", riff(fmt + data)},
        {"fmt after data", riff(data + fmt)},
        {"LIST before fmt", riff(list + fmt + data)},
        {"odd chunk with pad byte", riff(chunk("junk", "abc") + fmt + list + data)},
        {"fmt of 18 bytes", riff(extensibleFmt + data)},
        {"unknown chunk after data", riff(fmt + data + chunk("cue ", "12345678"))},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        ASSERT_TRUE(writeFile(dir.filePath("x.wav"), c.file));
        TWave wave(dir.filePath("x.wav"), TWave::ReadFileOrResource);
        ASSERT_TRUE(wave.IsOpen());
        // Six 16-bit samples are 12 bytes and fit in one ReadSamples call.
        EXPECT_EQ(wave.dataSize(), 12u);
        EXPECT_EQ(readAll(wave), std::vector<std::vector<qint16>>{SixSampleValues});
    }
}

TEST(WaveRead, EmptyDataChunkOpensAndReadsNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(writeFile(dir.filePath("x.wav"), riff(fmtChunk(1, 1, 8000, 16) + chunk("data", {}))));
    TWave wave(dir.filePath("x.wav"), TWave::ReadFileOrResource);
    // Zero data bytes still open; only the reading yields nothing.
    EXPECT_TRUE(wave.IsOpen());
    EXPECT_EQ(wave.ReadSamples(1024), 0);
    EXPECT_EQ(wave.DurationText(), QStringLiteral("0,0 sek."));
}

// Each case breaks one check, and the expected text, with the file name put in for %1, shows which
// check failed. "RIFF\x04" is five bytes, too short for a header. The plain text gets the length
// text rather than the tag text, so the length is checked before the tag. "data\x0c" and the
// one-byte fmt chunk are cut off inside the chunk they start.
TEST(WaveRead, DefectiveHeadersRaiseTheirTexts)
{
    const QByteArray data = chunk("data", SixSamples);
    struct Case {
        QByteArray file;
        const char* text;
    } cases[] = {
        {"RIFF\x04", "WAV-Header defekt: %1"},
        {"RIFF" + le32(0), "WAV-Header defekt: %1"},
        {riff(fmtChunk(1, 1, 8000, 16) + data, +1), "WAV-Dateilänge defekt: %1"},
        {riff(fmtChunk(1, 1, 8000, 16) + data, -1), "WAV-Dateilänge defekt: %1"},
        {QByteArray("just some text that is not a wave"), "WAV-Dateilänge defekt: %1"},
        {"RIFX" + riff(data).mid(4), "keine WAV-Datei: %1"},
        {"RIFF" + le32(8) + "WAVX" + "1234", "keine WAV-Datei: %1"},
        {riff(fmtChunk(1, 1, 8000, 16) + "data\x0c"), "WAV-Chunk defekt: %1"},
        {riff(data + "fmt " + le32(16) + "\x01"), "Format-Chunk defekt: %1"},
        {riff(fmtChunk(3, 1, 8000, 32) + data), "kein PCM-Format: %1"},
        {riff(fmtChunk(1, 0, 8000, 16) + data), "keine Mono- oder Stereo-Datei: %1"},
        {riff(fmtChunk(1, 3, 8000, 16) + data), "keine Mono- oder Stereo-Datei: %1"},
        {riff(fmtChunk(1, 1, 7999, 16) + data), "weniger als 8000Hz nicht importierbar: %1"},
        {riff(fmtChunk(1, 1, 8000, 24) + data), "keine 8bit- oder 16bit-Datei: %1"},
    };
    QTemporaryDir dir;
    const QString name = dir.filePath("defekt.wav");
    for (const Case& c : cases) {
        // The hex dump of the file names the failing case in the output.
        SCOPED_TRACE(c.file.toHex().toStdString());
        ASSERT_TRUE(writeFile(name, c.file));
        try {
            TWave wave(name, TWave::ReadFileOrResource);
            // Reached only when the constructor does not throw.
            ADD_FAILURE() << "opened";
        } catch (const EWaveError& e) {
            // fromUtf8 is needed because the texts hold ä; arg(name) puts the file name in for %1.
            EXPECT_EQ(e.text(), QString::fromUtf8(c.text).arg(name));
        }
    }
}

TEST(WaveRead, SourcesThatDoNotOpenStayClosedWithoutError)
{
    QTemporaryDir dir;
    ASSERT_TRUE(writeFile(dir.filePath("nodata.wav"), riff(fmtChunk(1, 1, 8000, 16) + chunk("LIST", "x"))));
    ASSERT_TRUE(writeFile(dir.filePath("nofmt.wav"), riff(chunk("data", SixSamples))));
    ASSERT_TRUE(writeFile(dir.filePath("empty.wav"), "RIFF" + le32(4) + "WAVE"));
    // None of these constructions throws, whether the file or resource is missing, lacks its data
    // or fmt chunk, or holds only the header, or the mode is NotOpen or 7.
    const std::pair<QString, int> cases[] = {
        {dir.filePath("missing.wav"), TWave::ReadFileOrResource},
        {dir.filePath("nodata.wav"), TWave::ReadFileOrResource},
        {dir.filePath("nofmt.wav"), TWave::ReadFileOrResource},
        {dir.filePath("empty.wav"), TWave::ReadFileOrResource},
        {dir.filePath("nofmt.wav"), TWave::NotOpen},
        {dir.filePath("nofmt.wav"), 7},
        {"RES:Fehlt", TWave::ReadFileOrResource},
        {"Fehlt", TWave::ReadResource},
    };
    for (const auto& [name, mode] : cases) {
        TWave wave(name, mode);
        EXPECT_FALSE(wave.IsOpen()) << name.toStdString() << " mode " << mode;
        // No usable format: no rate to divide by, even where a data chunk was seen.
        EXPECT_EQ(wave.DurationText(), QStringLiteral("0,0 sek."));
        // A closed wave reads and writes nothing rather than throwing.
        EXPECT_EQ(wave.ReadSamples(1024), 0);
        EXPECT_EQ(wave.WriteSamples(), 0);
    }
}

TEST(WaveRead, DataLongerThanTheFileStopsWithTheImportError)
{
    QTemporaryDir dir;
    const QString name = dir.filePath("kurz.wav");
    QByteArray samples(3000, '\x10');
    // The data chunk claims 4096 bytes but only 3000 follow.
    ASSERT_TRUE(writeFile(name, riff(fmtChunk(1, 1, 8000, 16) + "data" + le32(4096) + samples)));
    TWave wave(name, TWave::ReadFileOrResource);
    ASSERT_TRUE(wave.IsOpen());
    // The first call takes 2048 bytes; the second needs 2048 more of the 952 left, and throws.
    EXPECT_EQ(wave.ReadSamples(1024), 1024);
    try {
        wave.ReadSamples(1024);
        ADD_FAILURE() << "read past the end";
    } catch (const EWaveError& e) {
        EXPECT_EQ(e.text(), "Fehler beim WAV-Import nach " + name);
    }
}

TEST(WaveRead, ResourcesAreFoundByNameWithoutRegardToCase)
{
    // The file read directly is the reference for every resource spelling below.
    TWave file(TestEnvironment::sourceDir() + "/tests/audio/data/Testton.wav", TWave::ReadFileOrResource);
    ASSERT_TRUE(file.IsOpen());
    const auto expected = readAll(file);
    ASSERT_EQ(expected.size(), 2u);
    // The RES: prefix in any case, and a bare name in ReadResource mode, both reach the resource.
    for (const auto& [name, mode] : {std::pair<QString, int>{"RES:Testton", TWave::ReadFileOrResource},
                                     {"res:TESTTON", TWave::ReadFileOrResource},
                                     {"RES:testton", TWave::ReadResource},
                                     {"Testton", TWave::ReadResource}}) {
        TWave wave(name, mode);
        ASSERT_TRUE(wave.IsOpen()) << name.toStdString();
        EXPECT_EQ(readAll(wave), expected) << name.toStdString();
    }
}

TEST(WaveWrite, WrittenFileHasTheCanonicalHeaderAndSoxReadsItUnchanged)
{
    QTemporaryDir dir;
    const QString name = dir.filePath("aufnahme.wav");
    std::vector<qint16> written;
    {
        TWave wave(name, TWave::WriteFile);
        ASSERT_TRUE(wave.IsOpen());
        EXPECT_EQ(wave.FormatText(), QStringLiteral("PCM 8000Hz 16bit mono"));
        // 2381 samples in all, with the last block short; each WriteSamples returns its byte
        // count, two per sample.
        for (const int count : {1024, 1024, 333}) {
            for (int i = 0; i < count; ++i) wave.samples()[i] = qint16(written.size() * 37 + i * 1001);
            written.insert(written.end(), wave.samples(), wave.samples() + count);
            wave.setSampleCount(count);
            EXPECT_EQ(wave.WriteSamples(), 2 * count);
        }
        // 2381 / 8000 is 0.297625 s, shown as 0,3.
        EXPECT_EQ(wave.DurationText(), QStringLiteral("0,3 sek."));
    }
    const QByteArray file = readFile(name);
    const quint32 dataBytes = quint32(2 * written.size());
    // The canonical 44-byte header: the RIFF size is data plus 36, the byte rate 16000 and the
    // frame 2.
    EXPECT_EQ(file.left(44), "RIFF" + le32(dataBytes + 36) + "WAVEfmt " + le32(16) + le16(1) + le16(1) +
                                 le32(8000) + le32(16000) + le16(2) + le16(16) + "data" + le32(dataBytes));
    // Nothing follows the data.
    EXPECT_EQ(file.size(), 44 + qsizetype(dataBytes));

    ASSERT_EQ(sox({name, "-t", "raw", "-e", "signed-integer", "-b", "16", dir.filePath("out.raw")}),
              QString());
    EXPECT_EQ(fromRaw16(readFile(dir.filePath("out.raw"))), written);
}

TEST(WaveWrite, FailuresRaiseTheExportTextAndKeepTheFileConsistent)
{
    QTemporaryDir dir;
    const QString unwritable = dir.filePath("fehlt/aufnahme.wav");
    try {
        // A path in a directory that does not exist makes the constructor throw the export text.
        TWave wave(unwritable, TWave::WriteFile);
        ADD_FAILURE() << "created";
    } catch (const EWaveError& e) {
        EXPECT_EQ(e.text(), "Fehler beim WAV-Export nach " + unwritable);
    }

    const QString name = dir.filePath("voll.wav");
    {
        // The limit leaves room for the header and 3000 data bytes: the first 2048-byte block
        // fits, the second does not.
        FileSizeLimit limit(44 + 3000);
        TWave wave(name, TWave::WriteFile);
        wave.setSampleCount(1024);
        EXPECT_EQ(wave.WriteSamples(), 2048);
        EXPECT_THROW(wave.WriteSamples(), EWaveError);
    }
    // What reached the disk is described by the header and reads back.
    TWave wave(name, TWave::ReadFileOrResource);
    ASSERT_TRUE(wave.IsOpen());
    // The header counts the 3000 bytes that did reach the file, the partly written second block
    // included.
    EXPECT_EQ(wave.dataSize(), 3000u);
}

// A recording whose writer is killed keeps a header that describes all but at most its last second:
// players that accept data behind the stated size (sox, aplay) play it; nothing else in it is torn.
TEST(WaveWrite, AKilledRecordingKeepsAHeaderAtMostOneSecondBehind)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("crash.wav");
    for (const int blocks : {3, 8, 30, 37}) {
        // The child writes and kills itself; the parent inspects the file it left.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            TWave wave(path, TWave::WriteFile);
            for (int b = 0; b < blocks; ++b) {
                for (int i = 0; i < WaveBufferSamples; ++i) wave.samples()[i] = qint16(b * 100 + i % 50);
                wave.setSampleCount(WaveBufferSamples);
                wave.WriteSamples();
            }
            raise(SIGKILL); // no destructor, no final header
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const qint64 written = 2 * qint64(blocks) * WaveBufferSamples;
        ASSERT_EQ(bytes.size(), 44 + written) << blocks; // every sample reached the file
        // Offset 40 is the data size of the canonical header and offset 4 the RIFF size, which
        // must still be the data size plus 36.
        const quint32 stated = qFromLittleEndian<quint32>(bytes.constData() + 40);
        EXPECT_EQ(qFromLittleEndian<quint32>(bytes.constData() + 4), stated + 36);
        EXPECT_LE(qint64(stated), written);
        // One second at 8000 Hz, 16 bit is 16000 bytes. With 37 blocks, 75776 bytes, the stated
        // size must exceed 59776; with 3 blocks any size up to 6144 passes.
        EXPECT_GT(qint64(stated), written - 2 * 8000) << blocks << " blocks written";
    }
}
