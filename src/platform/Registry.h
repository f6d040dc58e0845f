#pragma once
// The stand-in for the registry of the current user: one text file in the registry-export layout
// under $XDG_CONFIG_HOME/Brelo/. Key paths are relative to HKEY_CURRENT_USER ("Software\Brelo\...")
// with "\" between keys; key and value names compare without case; value names may contain "\".
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>

struct RegistryValue {
    enum class Type { String, Dword };
    QString name;
    Type type = Type::String;
    QString text;
    quint32 number = 0;
};

// The whole tree in memory: what one read of the file gives and one change writes back.
class RegistryTree {
public:
    RegistryTree();
    RegistryTree(const RegistryTree& other);
    RegistryTree& operator=(const RegistryTree& other);
    ~RegistryTree();

    bool keyExists(const QString& path) const;
    // Subkey names in the case-insensitive order the registry enumerates them.
    QStringList subKeys(const QString& path) const;
    // Value names in the order they were created.
    QStringList valueNames(const QString& path) const;
    std::optional<RegistryValue> value(const QString& path, const QString& name) const;
    // A string value, or a dword as decimal text; nullopt when missing.
    std::optional<QString> readString(const QString& path, const QString& name) const;

    void createKey(const QString& path);
    void writeString(const QString& path, const QString& name, const QString& text); // creates the key
    void writeDword(const QString& path, const QString& name, quint32 number);
    bool deleteValue(const QString& path, const QString& name);
    bool deleteKey(const QString& path); // with everything below it

    // The file's text; parse() reads as much of a damaged file as makes sense and skips the rest.
    QByteArray serialize() const;
    static RegistryTree parse(const QByteArray& bytes);

    struct Key;

private:
    Key* find(const QString& path) const;
    Key* make(const QString& path);
    std::unique_ptr<Key> m_root;
};

class RegistryFile {
public:
    explicit RegistryFile(const QString& path);
    // $XDG_CONFIG_HOME/Brelo/HKEY_CURRENT_USER.reg, from the environment at the time of the call.
    static RegistryFile currentUser();

    const QString& path() const { return m_path; }
    // A snapshot; an absent or unreadable file is an empty tree.
    RegistryTree read() const;
    // Lock the file, read it, apply the change, replace it atomically, unlock. False when the lock
    // could not be had or the file not written; the file is then unchanged.
    bool update(const std::function<void(RegistryTree&)>& change) const;

private:
    QString m_path;
};
