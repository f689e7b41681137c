#include "platform/registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QSaveFile>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <mutex>
#include <optional>

// File-backed registry for systems without one. Each hive is a JSON document holding a tree of
// keys:
//   {"name": "...", "values": [{"name": "", "type": "REG_SZ", "data": "..."}], "keys": [...]}
// with the hive itself as the unnamed root. Names keep the case they were created with and are
// found without regard to case. A key may carry "denyWrite": true, standing for an access control
// list that denies changes: opening it for writing, creating keys below it or deleting it is
// refused with ERROR_ACCESS_DENIED, as Windows does for such a key.
//
// Every call reads the hive file afresh and every change rewrites it through QSaveFile, so a
// reader never sees half a hive and changes survive the process. A mutex serialises the calls of
// one process.

using namespace Qt::Literals::StringLiterals;

namespace {

struct Value
{
    QString name;
    QString type;
    QString data;
};

struct Key
{
    QString name;
    bool denyWrite = false;
    QList<Value> values;
    QList<Key> keys;
};

std::mutex hiveMutex;

QString hiveFilePath(RegistryHive hive)
{
    if (hive == RegistryHive::LocalMachine) {
        const QString machineDir = qEnvironmentVariable("ORVANE_REGISTRY_MACHINE_DIR");
        if (!machineDir.isEmpty())
            return QDir(machineDir).filePath(u"local-machine.json"_s);
    }
    const QString dir = qEnvironmentVariable("ORVANE_REGISTRY_DIR");
    if (!dir.isEmpty())
        return QDir(dir).filePath(hive == RegistryHive::LocalMachine ? u"local-machine.json"_s
                                                                     : u"current-user.json"_s);
    if (hive == RegistryHive::LocalMachine) {
        // Tests that run in Qt's test mode keep away from the system-wide location.
        if (QStandardPaths::isTestModeEnabled())
            return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                   u"/orvane-suite/registry/local-machine.json"_s;
        return u"/var/lib/orvane-suite/registry/local-machine.json"_s;
    }
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           u"/Orvane Motion/registry/current-user.json"_s;
}

Key keyFromJson(const QJsonObject& object)
{
    Key key;
    key.name = object.value("name"_L1).toString();
    key.denyWrite = object.value("denyWrite"_L1).toBool();
    const QJsonArray values = object.value("values"_L1).toArray();
    for (const QJsonValue& entry : values) {
        const QJsonObject value = entry.toObject();
        key.values.append({value.value("name"_L1).toString(), value.value("type"_L1).toString(),
                           value.value("data"_L1).toString()});
    }
    const QJsonArray keys = object.value("keys"_L1).toArray();
    for (const QJsonValue& entry : keys)
        key.keys.append(keyFromJson(entry.toObject()));
    return key;
}

QJsonObject keyToJson(const Key& key)
{
    QJsonObject object;
    object.insert("name"_L1, key.name);
    if (key.denyWrite)
        object.insert("denyWrite"_L1, true);
    QJsonArray values;
    for (const Value& value : key.values) {
        QJsonObject entry;
        entry.insert("name"_L1, value.name);
        entry.insert("type"_L1, value.type);
        entry.insert("data"_L1, value.data);
        values.append(entry);
    }
    object.insert("values"_L1, values);
    QJsonArray keys;
    for (const Key& subkey : key.keys)
        keys.append(keyToJson(subkey));
    object.insert("keys"_L1, keys);
    return object;
}

// One hive loaded from its file for the length of one call.
class Hive
{
public:
    explicit Hive(RegistryHive hive) : m_path(hiveFilePath(hive)) {}

    // A missing file is an empty hive; an unreadable or malformed one is reported as corrupt and
    // never overwritten.
    RegistryStatus load()
    {
        QFile file(m_path);
        if (!file.exists())
            return kRegistrySuccess;
        if (!file.open(QIODevice::ReadOnly))
            return kRegistryCorrupt;
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isObject())
            return kRegistryCorrupt;
        m_root = keyFromJson(document.object());
        return kRegistrySuccess;
    }

    // Opens the replacement file before anything changes, so a hive that may not be written
    // refuses the call up front, the way Windows refuses to open a key for writing.
    RegistryStatus beginWrite()
    {
        if (!QDir().mkpath(QFileInfo(m_path).absolutePath()))
            return kRegistryAccessDenied;
        m_saveFile.setFileName(m_path);
        if (!m_saveFile.open(QIODevice::WriteOnly))
            return kRegistryAccessDenied;
        return kRegistrySuccess;
    }

    RegistryStatus commit()
    {
        const QByteArray bytes = QJsonDocument(keyToJson(m_root)).toJson(QJsonDocument::Indented);
        if (m_saveFile.write(bytes) != bytes.size() || !m_saveFile.commit())
            return kRegistryIoFailed;
        return kRegistrySuccess;
    }

    Key& root() { return m_root; }

private:
    QString m_path;
    Key m_root;
    QSaveFile m_saveFile;
};

std::optional<QStringList> splitKeyPath(const std::wstring& keyPath)
{
    const QString path = QString::fromStdWString(keyPath);
    if (path.isEmpty())
        return QStringList();
    const QStringList parts = path.split(u'\\');
    for (const QString& part : parts) {
        if (part.isEmpty())
            return std::nullopt;
    }
    return parts;
}

qsizetype indexOfKey(const Key& parent, const QString& name)
{
    for (qsizetype i = 0; i < parent.keys.size(); ++i) {
        if (parent.keys.at(i).name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

qsizetype indexOfValue(const Key& key, const QString& name)
{
    for (qsizetype i = 0; i < key.values.size(); ++i) {
        if (key.values.at(i).name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

Key* findKey(Key& root, const QStringList& parts)
{
    Key* key = &root;
    for (const QString& part : parts) {
        const qsizetype index = indexOfKey(*key, part);
        if (index < 0)
            return nullptr;
        key = &key->keys[index];
    }
    return key;
}

// The key's parent, for deletions. Null when any ancestor is missing.
Key* findParent(Key& root, const QStringList& parts)
{
    return findKey(root, parts.mid(0, parts.size() - 1));
}

bool treeDeniesWrite(const Key& key)
{
    if (key.denyWrite)
        return true;
    for (const Key& subkey : key.keys) {
        if (treeDeniesWrite(subkey))
            return true;
    }
    return false;
}

} // namespace

namespace registry {

RegistryStatus createKeyAndSetString(RegistryHive hive, const std::wstring& keyPath,
                                     const std::wstring& valueName, const std::wstring& text,
                                     RegistryWriteStep* failedStep)
{
    const std::lock_guard lock(hiveMutex);
    const auto fail = [failedStep](RegistryWriteStep step, RegistryStatus status) {
        if (failedStep)
            *failedStep = step;
        return status;
    };

    const std::optional<QStringList> parts = splitKeyPath(keyPath);
    if (!parts)
        return fail(RegistryWriteStep::CreateKey, kRegistryBadPathname);
    Hive file(hive);
    if (const RegistryStatus status = file.load(); status != kRegistrySuccess)
        return fail(RegistryWriteStep::CreateKey, status);
    if (const RegistryStatus status = file.beginWrite(); status != kRegistrySuccess)
        return fail(RegistryWriteStep::CreateKey, status);

    Key* key = &file.root();
    for (const QString& part : *parts) {
        qsizetype index = indexOfKey(*key, part);
        if (index < 0) {
            if (key->denyWrite)
                return fail(RegistryWriteStep::CreateKey, kRegistryAccessDenied);
            key->keys.append(Key{part, false, {}, {}});
            index = key->keys.size() - 1;
        }
        key = &key->keys[index];
    }
    if (key->denyWrite)
        return fail(RegistryWriteStep::CreateKey, kRegistryAccessDenied);

    const QString name = QString::fromStdWString(valueName);
    const Value value{name, u"REG_SZ"_s, QString::fromStdWString(text)};
    if (const qsizetype index = indexOfValue(*key, name); index >= 0)
        key->values[index] = Value{key->values.at(index).name, value.type, value.data};
    else
        key->values.append(value);

    if (const RegistryStatus status = file.commit(); status != kRegistrySuccess)
        return fail(RegistryWriteStep::SetValue, status);
    return kRegistrySuccess;
}

RegistryStatus openAndQueryString(RegistryHive hive, const std::wstring& keyPath,
                                  const std::wstring& valueName, std::wstring* text)
{
    const std::lock_guard lock(hiveMutex);
    const std::optional<QStringList> parts = splitKeyPath(keyPath);
    if (!parts)
        return kRegistryBadPathname;
    Hive file(hive);
    if (const RegistryStatus status = file.load(); status != kRegistrySuccess)
        return status;
    const Key* key = findKey(file.root(), *parts);
    if (!key)
        return kRegistryFileNotFound;
    const qsizetype index = indexOfValue(*key, QString::fromStdWString(valueName));
    if (index < 0)
        return kRegistryFileNotFound;
    const Value& value = key->values.at(index);
    if (value.type != "REG_SZ"_L1 && value.type != "REG_EXPAND_SZ"_L1)
        return kRegistryUnsupportedType;
    if (text)
        *text = value.data.toStdWString();
    return kRegistrySuccess;
}

RegistryStatus deleteValues(RegistryHive hive, const std::wstring& keyPath,
                            const std::vector<std::wstring>& valueNames)
{
    const std::lock_guard lock(hiveMutex);
    const std::optional<QStringList> parts = splitKeyPath(keyPath);
    if (!parts)
        return kRegistryBadPathname;
    Hive file(hive);
    if (const RegistryStatus status = file.load(); status != kRegistrySuccess)
        return status;
    Key* key = findKey(file.root(), *parts);
    if (!key)
        return kRegistryFileNotFound;
    if (key->denyWrite)
        return kRegistryAccessDenied;
    if (const RegistryStatus status = file.beginWrite(); status != kRegistrySuccess)
        return status;

    RegistryStatus result = kRegistrySuccess;
    for (const std::wstring& name : valueNames) {
        const qsizetype index = indexOfValue(*key, QString::fromStdWString(name));
        if (index >= 0)
            key->values.removeAt(index);
        else if (result == kRegistrySuccess)
            result = kRegistryFileNotFound;
    }
    if (const RegistryStatus status = file.commit(); status != kRegistrySuccess)
        return status;
    return result;
}

namespace {

// Removes the key with everything below it, unless `refuses` objects to that key.
template <typename Refuses>
RegistryStatus removeKey(RegistryHive hive, const std::wstring& keyPath, Refuses refuses)
{
    const std::lock_guard lock(hiveMutex);
    const std::optional<QStringList> parts = splitKeyPath(keyPath);
    if (!parts || parts->isEmpty())
        return kRegistryBadPathname;
    Hive file(hive);
    if (const RegistryStatus status = file.load(); status != kRegistrySuccess)
        return status;
    Key* parent = findParent(file.root(), *parts);
    const qsizetype index = parent ? indexOfKey(*parent, parts->last()) : -1;
    if (index < 0)
        return kRegistryFileNotFound;
    if (refuses(parent->keys.at(index)))
        return kRegistryAccessDenied;
    if (const RegistryStatus status = file.beginWrite(); status != kRegistrySuccess)
        return status;
    parent->keys.removeAt(index);
    return file.commit();
}

} // namespace

RegistryStatus deleteKey(RegistryHive hive, const std::wstring& keyPath)
{
    // As RegDeleteKey: a key that still has subkeys is refused.
    return removeKey(hive, keyPath, [](const Key& key) { return key.denyWrite || !key.keys.isEmpty(); });
}

RegistryStatus deleteTree(RegistryHive hive, const std::wstring& keyPath)
{
    return removeKey(hive, keyPath, [](const Key& key) { return treeDeniesWrite(key); });
}

void notifyAssociationsChanged() {}

} // namespace registry
