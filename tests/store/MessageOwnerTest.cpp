// A running call's hold on its message: seen by every other actor, in this process and in another,
// and gone with the holder however it ends.
#include "store/MessageOwner.h"

#include "platform/Clock.h"
#include "store/abNachricht.h"
#include "support/HoldingProcess.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

class MessageOwnership : public ::testing::Test {
protected:
    void SetUp() override
    {
        install = TestEnvironment::freshInstallDir();
        Clock::set(QDateTime(QDate(2026, 12, 5), QTime(22, 7, 15)));
    }
    void TearDown() override { Clock::useSystemTime(); }

    // A message as the server stores it when the recording begins, with some sound already.
    TNachricht recording()
    {
        TNachricht msg(install);
        msg.Nummer = "0711123456";
        msg.Leitung = "Privat";
        msg.SaveInGroup("Privat");
        msg.StartRecording();
        msg.Save();
        QFile wav(msg.WavFile);
        EXPECT_TRUE(wav.open(QIODevice::WriteOnly));
        wav.write(QByteArray(4096, 'x'));
        return msg;
    }
    // What the other line's inquiry or the journal does with the message it finds in the store.
    bool deleteFromOutside(const QString& msgFile)
    {
        TNachricht other(install);
        EXPECT_TRUE(other.Load(msgFile));
        return other.DeleteFiles();
    }
    static bool whole(const TNachricht& msg)
    {
        return QFileInfo::exists(msg.MsgFile) && QFileInfo(msg.WavFile).size() == 4096;
    }

    QString install;
};

TEST_F(MessageOwnership, AHeldRecordingIsKeptUntilTheServerHoldingItIsKilled)
{
    const TNachricht msg = recording();
    HoldingProcess server([&] {
        static TMessageOwner owner; // held until the process dies
        return owner.Hold(msg.WavFile);
    });
    ASSERT_TRUE(server.holds());

    EXPECT_TRUE(TMessageOwner::IsOwned(msg.MsgFile));
    EXPECT_FALSE(deleteFromOutside(msg.MsgFile));
    EXPECT_TRUE(whole(msg));
    TMessageOwner otherLine;
    EXPECT_FALSE(otherLine.Hold(msg.WavFile));

    server.kill();
    // The next start finds nothing owned: the lock died with the process.
    EXPECT_FALSE(TMessageOwner::IsOwned(msg.MsgFile));
    EXPECT_TRUE(deleteFromOutside(msg.MsgFile));
    EXPECT_FALSE(QFileInfo::exists(msg.MsgFile));
    EXPECT_FALSE(QFileInfo::exists(msg.WavFile));
}

TEST_F(MessageOwnership, TwoLinesOfOneServerSeeEachOthersHold)
{
    const TNachricht msg = recording();
    TMessageOwner line1;
    ASSERT_TRUE(line1.Hold(msg.WavFile));
    EXPECT_TRUE(TMessageOwner::IsOwned(msg.MsgFile));
    EXPECT_FALSE(deleteFromOutside(msg.MsgFile));
    EXPECT_TRUE(whole(msg));
    TMessageOwner line2;
    EXPECT_FALSE(line2.Hold(msg.WavFile));

    line1.Release();
    EXPECT_FALSE(TMessageOwner::IsOwned(msg.MsgFile));
    EXPECT_TRUE(line2.Hold(msg.WavFile));
}

TEST_F(MessageOwnership, AMessageWithoutAHolderIsNotOwned)
{
    const TNachricht msg = recording();
    EXPECT_FALSE(TMessageOwner::IsOwned(msg.MsgFile));
    // A reader that only looks (the inquiry playing it, a remover's claim) makes no owner.
    {
        const TRemovalClaim claim(msg.MsgFile);
        EXPECT_TRUE(claim.Granted());
        EXPECT_FALSE(TMessageOwner::IsOwned(msg.MsgFile));
    }
    QFile::remove(msg.WavFile);
    EXPECT_FALSE(TMessageOwner::IsOwned(msg.MsgFile));
    EXPECT_TRUE(TRemovalClaim(msg.MsgFile).Granted());
    EXPECT_FALSE(TMessageOwner::IsOwned(QString()));
}

} // namespace
