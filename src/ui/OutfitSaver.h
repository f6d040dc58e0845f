#pragma once
// Keeps a window's layout between runs in the registry, below "Software\Brelo\Zerizevizudirazo\OutFit":
// the form's position and size under "<key>\<form>", its toolbars under "<key>\<form>\Toolbars", and
// named values the form adds (a splitter width, a selection) beside the position.
#include <QString>

class QMainWindow;

class TOutfitSaver {
public:
    explicit TOutfitSaver(QString formName, QString key = DefaultKey());
    static QString DefaultKey();

    QString FormKey() const { return m_key + '\\' + m_form; }

    // Position, size and toolbars (positions and visibility).
    void Load(QMainWindow& form) const;
    void Save(const QMainWindow& form) const;

    QString ReadString(const QString& name, const QString& defaultValue) const;
    int ReadInteger(const QString& name, int defaultValue) const;
    void WriteString(const QString& name, const QString& value) const;
    void WriteInteger(const QString& name, int value) const;

private:
    QString m_form;
    QString m_key;
};
