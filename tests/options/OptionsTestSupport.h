#pragma once
// What the dialog tests share: a WAVE writer for source files in any PCM format, a player that only
// records, and a way to act inside a modal dialog's event loop.
#include "options/AnsagePlayer.h"

#include <QApplication>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <ostream>
#include <gtest/gtest.h>

// Readable QStrings in failure messages.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace OptionsTest {

// A PCM WAVE file of a 440 Hz tone, the same on every channel; false if it could not be written.
bool writeTone(const QString& path, int sampleRate, int channels, int bitsPerSample, double seconds);

// Runs the action on the modal dialog of that type once it is shown (by the exec() that follows).
template <typename Dialog>
void whenModal(std::function<void(Dialog&)> action)
{
    QTimer::singleShot(0, [action] {
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            ADD_FAILURE() << "no modal dialog of the expected type";
            if (QWidget* other = QApplication::activeModalWidget()) other->close();
            return;
        }
        action(*dialog);
    });
}

class RecordingPlayer final : public AnsagePlayer {
public:
    bool play(const QString& file) override;
    void stop() override;
    // Ends the playing greeting as if it had run out.
    void finish();

    bool busy = false;   // play() refuses, as a taken sound device does
    QStringList played;  // every file handed over
    int stops = 0;
    bool playing = false;
};

} // namespace OptionsTest
