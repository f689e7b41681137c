#include "catalog/keytruststore.h"

#include <QJsonDocument>
#include <QSettings>
#include <algorithm>
#include <atomic>

using namespace Qt::Literals::StringLiterals;

namespace {

const auto kVersionKey = "updates/keyStatementVersion"_L1;
const auto kRootNumberKey = "updates/rootKeyNumber"_L1;
const auto kRootKey = "updates/rootKey"_L1;

std::atomic<TrustScope> g_scope{TrustScope::CurrentUser};

// A stored value that does not read as a key or a number counts as absent. Each store is read
// alone: the per-user store would otherwise fall back to the machine-wide one.
KeyTrust readStore(QSettings::Scope scope, const KeyTrust& embedded)
{
    QSettings settings(scope);
    settings.setFallbacksEnabled(false);
    KeyTrust trust = embedded;
    trust.version = std::max<qint64>(0, settings.value(kVersionKey).toLongLong());
    const int number = settings.value(kRootNumberKey).toInt();
    UpdatePublicKey key;
    if (number > embedded.root.number &&
        publicKeyFromJson(QJsonDocument::fromJson(settings.value(kRootKey).toString().toUtf8()).object(),
                          &key))
        trust.root = TrustedRoot{number, key};
    return trust;
}

} // namespace

TrustScope keyTrustScope()
{
    return g_scope.load();
}

void setKeyTrustScope(TrustScope scope)
{
    g_scope.store(scope);
}

bool readKeyTrust(KeyTrust* trust, QString* error)
{
    KeyTrust embedded;
    if (!embeddedRoot(&embedded.root, error))
        return false;
    // Both stores use the process's organisation and application names.
    KeyTrust result = readStore(QSettings::SystemScope, embedded);
    if (keyTrustScope() == TrustScope::CurrentUser) {
        const KeyTrust user = readStore(QSettings::UserScope, embedded);
        result.version = std::max(result.version, user.version);
        if (user.root.number > result.root.number)
            result.root = user.root;
    }
    *trust = result;
    return true;
}

void writeKeyTrust(const KeyTrust& trust)
{
    QSettings settings(keyTrustScope() == TrustScope::Machine ? QSettings::SystemScope
                                                              : QSettings::UserScope);
    settings.setValue(kVersionKey, trust.version);
    settings.setValue(kRootNumberKey, trust.root.number);
    settings.setValue(
        kRootKey,
        QString::fromUtf8(QJsonDocument(publicKeyToJson(trust.root.key)).toJson(QJsonDocument::Compact)));
}
