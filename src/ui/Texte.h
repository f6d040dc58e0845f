#pragma once
// A form's keyed text table: every user-visible message of a form is looked up here by its key.
#include <QHash>
#include <QString>
#include <initializer_list>
#include <utility>

class TTexte {
public:
    TTexte() = default;
    TTexte(std::initializer_list<std::pair<QString, QString>> entries);

    void Add(const QString& key, const QString& text) { m_texts.insert(key, text); }
    // The text of the key; the key itself when the table lacks it, so that a gap shows.
    QString Text(const QString& key) const { return m_texts.value(key, key); }
    bool Contains(const QString& key) const { return m_texts.contains(key); }

private:
    QHash<QString, QString> m_texts;
};
