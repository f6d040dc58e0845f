#pragma once
// What the renderers of ruf-shots share: where the pictures go, the two scales, and a short wait
// that lets a window settle (layouts, the journal's first load).
#include <QString>

class QWidget;

struct Shots {
    QString out; // the output directory, with "/"
    bool ok = true;
    // name.png at 100 % and name-200.png at 200 %.
    void save(QWidget& widget, const QString& name);
};

void settle(int milliseconds = 100);

// Each renders the windows of one part into shots, over sample data below root.
void ServerShots(Shots& shots);
void OptionsShots(Shots& shots, const QString& root);
void JournalShots(Shots& shots, const QString& root);
