#pragma once
// Plays a short sound file in the background, as the desktop's event sounds do: the caller goes on at
// once and never hears of a failure. Tests install their own player to see what was played.
#include <QString>

class SystemSound {
public:
    virtual ~SystemSound() = default;
    // Starts playing the WAVE file and returns at once; a missing file or player is skipped.
    virtual void playAsync(const QString& file) = 0;

    // The program-wide player: the one set, else one that hands the file to ALSA's player.
    static SystemSound& instance();
    static void setInstance(SystemSound* player);
};
