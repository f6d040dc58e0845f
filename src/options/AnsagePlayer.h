#pragma once
// Plays one greeting file for the options dialog. The dialog only needs to start, stop and hear the
// end; tests put their own player in place of the one that runs ALSA's player program.
#include <QObject>
#include <QString>
#include <memory>

class QProcess;

class AnsagePlayer : public QObject {
    Q_OBJECT
public:
    // False when the sound output cannot be had (busy or missing); nothing plays then.
    virtual bool play(const QString& file) = 0;
    virtual void stop() = 0;

    // The program's player: aplay on the default device.
    static std::unique_ptr<AnsagePlayer> createDefault();

signals:
    // The sound device turned out to be taken after play() had returned; finished() follows.
    void busy();
    // Playing ended, by itself or by stop().
    void finished();
};

// aplay in a child process; a second play stops the first. Nothing here waits for the process.
class AplayPlayer final : public AnsagePlayer {
    Q_OBJECT
public:
    AplayPlayer();
    ~AplayPlayer() override;
    bool play(const QString& file) override;
    void stop() override;

private:
    QProcess* m_process = nullptr; // the one playing now
};
