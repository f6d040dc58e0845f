/*
 * Keeps the current user's registry as an in-memory tree of keys and converts it to and from
 * registry-export text. Each key holds its values in creation order and its subkeys in a map keyed
 * by the upper-cased name. find() walks existing keys along a backslash path, and make() creates
 * the missing ones; every write goes through make() and Key::setValue(). serialize() writes each
 * key depth first as a bracketed HKEY_CURRENT_USER path followed by its values, and parse()
 * rebuilds a tree line by line, skipping what it cannot read. RegistryFile::update() reads,
 * changes and atomically replaces the file while holding a lock file.
 */
#include "platform/Registry.h"

#include "platform/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>

namespace {

// Paths in the file carry this prefix; paths inside the tree leave it out.
const QString rootName = QStringLiteral("HKEY_CURRENT_USER");
// Written as the first line; parse() does not check for it.
const QByteArray header = "Windows Registry Editor Version 5.00";

// The registry orders and matches names by their upper-case form, one character at a time (so
// "ß" stays one character).
QString foldName(const QString& name)
{
    QString folded = name;
    for (QChar& c : folded) c = c.toUpper();
    return folded;
}

// Empty parts are dropped, so "Software\\Brelo\" and "\Software\Brelo" name the same key, and an
// empty path names the root.
QStringList splitPath(const QString& path)
{
    QStringList parts;
    for (const QString& part : path.split('\\'))
        if (!part.isEmpty()) parts.append(part);
    return parts;
}

// Escapes backslash, quote, newline and carriage return so that a value stays on one line;
// unquote() reverses this. For example, a"b becomes "a\"b".
QString quote(const QString& text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += '"';
    for (QChar c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    out += '"';
    return out;
}

// Reads a quoted string starting at pos (on the opening quote); moves pos past the closing quote.
std::optional<QString> unquote(const QString& line, qsizetype& pos)
{
    if (pos >= line.size() || line[pos] != '"') return std::nullopt;
    QString out;
    for (++pos; pos < line.size(); ++pos) {
        QChar c = line[pos];
        if (c == '"') {
            ++pos;
            return out;
        }
        if (c == '\\') {
            // A backslash at the very end of the line makes the line unreadable, so parse() skips
            // it.
            if (++pos >= line.size()) return std::nullopt;
            QChar e = line[pos];
            out += e == 'n' ? QChar('\n') : e == 'r' ? QChar('\r') : e;
        } else {
            out += c;
        }
    }
    // No closing quote was found.
    return std::nullopt;
}

} // namespace

struct RegistryTree::Key {
    QString name;
    QList<RegistryValue> values;
    // The map orders children by folded name, so subKeys() and serialize() both list them in that
    // order.
    std::map<QString, std::unique_ptr<Key>> children; // by folded name

    std::unique_ptr<Key> clone() const
    {
        auto copy = std::make_unique<Key>();
        copy->name = name;
        copy->values = values;
        // A deep copy, so a cloned tree shares no keys with the original.
        for (const auto& [folded, child] : children) copy->children[folded] = child->clone();
        return copy;
    }
    RegistryValue* findValue(const QString& valueName)
    {
        for (RegistryValue& v : values)
            if (v.name.compare(valueName, Qt::CaseInsensitive) == 0) return &v;
        return nullptr;
    }
    // Replaces the value of that name in place (keeping the name as first written), or appends it:
    // values keep their creation order.
    void setValue(const RegistryValue& value)
    {
        RegistryValue* old = findValue(value.name);
        if (!old) {
            values.append(value);
            return;
        }
        // Writing "COLOR" over an existing "Color" keeps the spelling "Color" but takes the new
        // type and data.
        const QString name = old->name;
        *old = value;
        old->name = name;
    }
};

RegistryTree::RegistryTree()
    : m_root(std::make_unique<Key>())
{
}

// Copies clone the whole tree, so changing a copy never changes the original.
RegistryTree::RegistryTree(const RegistryTree& other)
    : m_root(other.m_root->clone())
{
}

RegistryTree& RegistryTree::operator=(const RegistryTree& other)
{
    if (this != &other) m_root = other.m_root->clone();
    return *this;
}

RegistryTree::~RegistryTree() = default;

// Returns the root for an empty path and nullptr at the first missing part; it never creates keys,
// so const readers can use it.
RegistryTree::Key* RegistryTree::find(const QString& path) const
{
    Key* key = m_root.get();
    for (const QString& part : splitPath(path)) {
        auto it = key->children.find(foldName(part));
        if (it == key->children.end()) return nullptr;
        key = it->second.get();
    }
    return key;
}

// Missing keys take the spelling given in this call; keys that already exist keep their first
// spelling.
RegistryTree::Key* RegistryTree::make(const QString& path)
{
    Key* key = m_root.get();
    for (const QString& part : splitPath(path)) {
        auto& slot = key->children[foldName(part)];
        if (!slot) {
            slot = std::make_unique<Key>();
            slot->name = part;
        }
        key = slot.get();
    }
    return key;
}

bool RegistryTree::keyExists(const QString& path) const
{
    return find(path) != nullptr;
}

QStringList RegistryTree::subKeys(const QString& path) const
{
    QStringList names;
    if (Key* key = find(path))
        for (const auto& [folded, child] : key->children) names.append(child->name);
    return names;
}

QStringList RegistryTree::valueNames(const QString& path) const
{
    QStringList names;
    if (Key* key = find(path))
        for (const RegistryValue& v : key->values) names.append(v.name);
    return names;
}

std::optional<RegistryValue> RegistryTree::value(const QString& path, const QString& name) const
{
    Key* key = find(path);
    if (!key) return std::nullopt;
    if (RegistryValue* v = key->findValue(name)) return *v;
    return std::nullopt;
}

std::optional<QString> RegistryTree::readString(const QString& path, const QString& name) const
{
    auto v = value(path, name);
    if (!v) return std::nullopt;
    // A dword reads as decimal, so 0x10 gives "16".
    return v->type == RegistryValue::Type::Dword ? QString::number(v->number) : v->text;
}

void RegistryTree::createKey(const QString& path)
{
    make(path);
}

void RegistryTree::writeString(const QString& path, const QString& name, const QString& text)
{
    make(path)->setValue(RegistryValue{name, RegistryValue::Type::String, text, 0});
}

void RegistryTree::writeDword(const QString& path, const QString& name, quint32 number)
{
    make(path)->setValue(RegistryValue{name, RegistryValue::Type::Dword, QString(), number});
}

bool RegistryTree::deleteValue(const QString& path, const QString& name)
{
    Key* key = find(path);
    if (!key) return false;
    // removeIf() returns how many values it removed; zero means no value of that name existed.
    return key->values.removeIf([&](const RegistryValue& v) { return v.name.compare(name, Qt::CaseInsensitive) == 0; }) > 0;
}

bool RegistryTree::deleteKey(const QString& path)
{
    QStringList parts = splitPath(path);
    // An empty path refers to the root, which cannot be deleted.
    if (parts.isEmpty()) return false;
    QString last = parts.takeLast();
    Key* parent = find(parts.join('\\'));
    // Erasing the unique_ptr frees the whole subtree below that key.
    return parent && parent->children.erase(foldName(last)) > 0;
}

QByteArray RegistryTree::serialize() const
{
    // Lines end in CRLF; parse() accepts both CRLF and LF.
    QString text = QString::fromLatin1(header) + "\r\n";
    // The lambda is held in a std::function so that it can call itself for each child.
    std::function<void(const Key&, const QString&)> writeKey = [&](const Key& key, const QString& path) {
        text += "\r\n[" + path + "]\r\n";
        for (const RegistryValue& v : key.values) {
            // An empty name is the key's default value and is written as @.
            text += v.name.isEmpty() ? QStringLiteral("@") : quote(v.name);
            text += '=';
            if (v.type == RegistryValue::Type::Dword)
                text += QStringLiteral("dword:%1").arg(v.number, 8, 16, QChar('0'));
            else
                text += quote(v.text);
            text += "\r\n";
        }
        for (const auto& [folded, child] : key.children) writeKey(*child, path + '\\' + child->name);
    };
    // The root's own values are not written. A key without values is still written as its header,
    // so parse() recreates it.
    for (const auto& [folded, child] : m_root->children) writeKey(*child, rootName + '\\' + child->name);
    return text.toUtf8();
}

RegistryTree RegistryTree::parse(const QByteArray& bytes)
{
    RegistryTree tree;
    Key* current = nullptr;
    const QString text = QString::fromUtf8(bytes);
    for (QString line : text.split('\n')) {
        if (line.endsWith('\r')) line.chop(1);
        if (line.startsWith('[')) {
            // Resetting first keeps values after a skipped header from landing in the key before
            // it.
            current = nullptr;
            if (!line.endsWith(']')) continue; // a cut-off header: its values are skipped
            QString path = line.mid(1, line.size() - 2);
            // Values under the root header itself, or under paths outside HKEY_CURRENT_USER, find
            // no current key and are dropped. The prefix matches without case.
            if (path.compare(rootName, Qt::CaseInsensitive) == 0) continue;
            if (!path.startsWith(rootName + '\\', Qt::CaseInsensitive)) continue;
            // When the same key appears under several headers, it keeps the spelling of the first
            // one.
            current = tree.make(path.mid(rootName.size() + 1));
            continue;
        }
        if (!current || line.isEmpty()) continue;
        qsizetype pos = 0;
        QString name;
        if (line.startsWith('@')) {
            pos = 1;
        } else {
            auto quoted = unquote(line, pos);
            if (!quoted) continue;
            name = *quoted;
        }
        // The name must be followed directly by '=', with no blanks in between.
        if (pos >= line.size() || line[pos] != '=') continue;
        ++pos;
        // The "dword:" prefix is matched with case.
        if (line.mid(pos).startsWith(QLatin1String("dword:"))) {
            bool ok = false;
            QString digits = line.mid(pos + 6);
            // Exactly eight digits are required: "dword:ff" leaves ok false, and the line is
            // skipped.
            quint32 number = digits.size() == 8 ? digits.toUInt(&ok, 16) : 0;
            if (!ok) continue;
            current->setValue(RegistryValue{name, RegistryValue::Type::Dword, QString(), number});
            continue;
        }
        auto data = unquote(line, pos);
        // Text after the closing quote makes the whole line invalid.
        if (!data || pos != line.size()) continue;
        // When a name appears twice under one key, the later line replaces the earlier value
        // through setValue().
        current->setValue(RegistryValue{name, RegistryValue::Type::String, *data, 0});
    }
    return tree;
}

RegistryFile::RegistryFile(const QString& path)
    : m_path(path)
{
}

RegistryFile RegistryFile::currentUser()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // An unset or empty XDG_CONFIG_HOME falls back to ~/.config.
    if (config.isEmpty()) config = QDir::homePath() + "/.config";
    return RegistryFile(config + "/Brelo/HKEY_CURRENT_USER.reg");
}

RegistryTree RegistryFile::read() const
{
    QFile file(m_path);
    // read() takes no lock, so it can see the file between two updates but never a half-written
    // one.
    if (!file.open(QIODevice::ReadOnly)) return RegistryTree();
    return RegistryTree::parse(file.readAll());
}

bool RegistryFile::update(const std::function<void(RegistryTree&)>& change) const
{
    // Creates the directory so that the lock file and the target can be made on first use. A
    // failure here shows up in tryLock() or in the write.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QLockFile lock(m_path + ".lock");
    // Waits up to 10000 ms for another updater to finish.
    if (!lock.tryLock(10000)) return false;
    // The file is read under the lock, so the change applies to the latest contents and no
    // concurrent update is lost.
    RegistryTree tree = read();
    change(tree);
    // The lock is released when it goes out of scope, after the write.
    return AtomicFile::write(m_path, tree.serialize());
}
