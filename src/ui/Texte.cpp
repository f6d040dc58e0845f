/*
 * Fills the table from a list; a later duplicate key overwrites the earlier one.
 */
#include "ui/Texte.h"

TTexte::TTexte(std::initializer_list<std::pair<QString, QString>> entries)
{
    for (const auto& [key, text] : entries) m_texts.insert(key, text);
}
