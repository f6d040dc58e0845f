/*
 * Stores a main window's layout and single named values as strings in the current user's registry
 * file, under FormKey. An integer is kept as decimal text, and one that is missing or unreadable
 * reads as the given default. Load and Save handle the window's geometry and its toolbar and dock
 * state, each as Base64 text. The state goes in a "\Toolbars" subkey of the form's key.
 */
#include "ui/OutfitSaver.h"

#include "platform/Registry.h"

#include <QByteArray>
#include <QMainWindow>

namespace {
// restoreState ignores a state saved under another version number, so changing this discards
// stored toolbar layouts.
constexpr int StateVersion = 1;
}

TOutfitSaver::TOutfitSaver(QString formName, QString key)
    : m_form(std::move(formName)), m_key(std::move(key)) {}

QString TOutfitSaver::DefaultKey()
{
    return QStringLiteral("Software\\Brelo\\Zerizevizudirazo\\OutFit");
}

QString TOutfitSaver::ReadString(const QString& name, const QString& defaultValue) const
{
    return RegistryFile::currentUser().read().readString(FormKey(), name).value_or(defaultValue);
}

int TOutfitSaver::ReadInteger(const QString& name, int defaultValue) const
{
    bool ok = false;
    // A missing value reads as empty, and an empty or non-numeric text fails toInt, which gives
    // the default.
    const int value = ReadString(name, QString()).toInt(&ok);
    return ok ? value : defaultValue;
}

void TOutfitSaver::WriteString(const QString& name, const QString& value) const
{
    RegistryFile::currentUser().update([&](RegistryTree& tree) { tree.writeString(FormKey(), name, value); });
}

void TOutfitSaver::WriteInteger(const QString& name, int value) const
{
    WriteString(name, QString::number(value));
}

void TOutfitSaver::Load(QMainWindow& form) const
{
    const RegistryTree tree = RegistryFile::currentUser().read();
    const auto geometry = tree.readString(FormKey(), QStringLiteral("Geometry"));
    // A missing entry leaves the window's geometry untouched.
    if (geometry) form.restoreGeometry(QByteArray::fromBase64(geometry->toLatin1()));
    const auto toolbars = tree.readString(FormKey() + QStringLiteral("\\Toolbars"), QStringLiteral("State"));
    if (toolbars) form.restoreState(QByteArray::fromBase64(toolbars->toLatin1()), StateVersion);
}

void TOutfitSaver::Save(const QMainWindow& form) const
{
    // Both texts are built before the update, so the update only writes them.
    const QString geometry = QString::fromLatin1(form.saveGeometry().toBase64());
    const QString toolbars = QString::fromLatin1(form.saveState(StateVersion).toBase64());
    RegistryFile::currentUser().update([&](RegistryTree& tree) {
        tree.writeString(FormKey(), QStringLiteral("Geometry"), geometry);
        tree.writeString(FormKey() + QStringLiteral("\\Toolbars"), QStringLiteral("State"), toolbars);
    });
}
