#include "catalog/trustedstate.h"

#include "catalog/channels.h"
#include "platform/registry.h"

#include <QDateTime>
#include <QSettings>
#include <atomic>
#include <string>

using namespace Qt::Literals::StringLiterals;

namespace {

// "group/name" is the value "name" of the key "Software\Orvane Suite\group".
struct MachineLocation
{
    std::wstring keyPath;
    std::wstring valueName;
};

MachineLocation machineLocation(const QString& key)
{
    const qsizetype slash = key.lastIndexOf(u'/');
    QString keyPath = u"Software\\Orvane Suite"_s;
    if (slash > 0)
        keyPath += u'\\' + key.left(slash).replace(u'/', u'\\');
    return {keyPath.toStdWString(), key.mid(slash + 1).toStdWString()};
}

std::atomic<TrustedStoreGate> g_storeGate{nullptr};

QDateTime storedDate(TrustScope scope, const QString& key)
{
    return QDateTime::fromString(trustedValue(scope, key), Qt::ISODate);
}

} // namespace

QString trustedValue(TrustScope scope, const QString& key)
{
    QString value;
    return readTrustedValue(scope, key, &value) ? value : QString();
}

bool readTrustedValue(TrustScope scope, const QString& key, QString* value)
{
    value->clear();
    if (scope == TrustScope::User) {
        // Only a file that does not parse counts: the settings store reports a folder it cannot
        // write as an access error, which says nothing about what it read.
        const QSettings settings;
        if (settings.status() == QSettings::FormatError)
            return false;
        *value = settings.value(key).toString();
        return true;
    }
    const MachineLocation location = machineLocation(key);
    std::wstring text;
    const RegistryStatus status =
        registry::openAndQueryString(RegistryHive::LocalMachine, location.keyPath, location.valueName, &text);
    if (status == kRegistryFileNotFound)
        return true;
    if (status != kRegistrySuccess)
        return false;
    *value = QString::fromStdWString(text);
    return true;
}

void setTrustedStoreGate(TrustedStoreGate gate)
{
    g_storeGate.store(gate);
}

bool storeTrustedValue(TrustScope scope, const QString& key, const QString& value)
{
    if (const TrustedStoreGate gate = g_storeGate.load(); gate && !gate(scope, key))
        return true;
    if (scope == TrustScope::User) {
        QSettings settings;
        settings.setValue(key, value);
        settings.sync();
        return settings.status() == QSettings::NoError;
    }
    const MachineLocation location = machineLocation(key);
    return registry::createKeyAndSetString(RegistryHive::LocalMachine, location.keyPath, location.valueName,
                                           value.toStdWString()) == kRegistrySuccess;
}

bool admitCatalogDate(const Manifest& manifest, QString* error)
{
    if (!manifest.signedFeed)
        return true;
    // Each channel has its own newest date: another channel's newer catalog must not make this
    // channel's current one look like a rollback.
    const QString key = latestPublishedAtKey(catalogChannel(manifest.feedChannel));
    // An unreadable value in one scope never blocks; the other still counts.
    QDateTime newest;
    for (const TrustScope scope : {TrustScope::User, TrustScope::Machine}) {
        const QDateTime stored = storedDate(scope, key);
        if (stored.isValid() && (!newest.isValid() || stored > newest))
            newest = stored;
    }
    if (newest.isValid() && manifest.publishedAt < newest) {
        if (error)
            *error = u"The update catalog was rejected because it is older than the last trusted catalog."_s;
        return false;
    }
    const QString published = manifest.publishedAt.toUTC().toString(Qt::ISODate);
    storeTrustedValue(TrustScope::User, key, published);
    // Refused without administrator rights; the check above still reads what an administrator stored.
    storeTrustedValue(TrustScope::Machine, key, published);
    return true;
}
