#include "catalog/keytruststore.h"

#include <QJsonDocument>
#include <algorithm>
#include <atomic>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kVersionKey = u"updates/keyStatementVersion"_s;
const QString kRootNumberKey = u"updates/rootKeyNumber"_s;
const QString kRootKey = u"updates/rootKey"_s;

std::atomic<TrustScope> g_scope{TrustScope::User};

// A stored value that does not read as a key or a number counts as absent.
KeyTrust readStore(TrustScope scope, const KeyTrust& embedded)
{
    KeyTrust trust = embedded;
    trust.version = std::max<qint64>(0, trustedValue(scope, kVersionKey).toLongLong());
    const int number = trustedValue(scope, kRootNumberKey).toInt();
    UpdatePublicKey key;
    if (number > embedded.root.number &&
        publicKeyFromJson(QJsonDocument::fromJson(trustedValue(scope, kRootKey).toUtf8()).object(), &key))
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
    KeyTrust result = readStore(TrustScope::Machine, embedded);
    if (keyTrustScope() == TrustScope::User) {
        const KeyTrust user = readStore(TrustScope::User, embedded);
        result.version = std::max(result.version, user.version);
        if (user.root.number > result.root.number)
            result.root = user.root;
    }
    *trust = result;
    return true;
}

void writeKeyTrust(const KeyTrust& trust)
{
    const TrustScope scope = keyTrustScope();
    storeTrustedValue(scope, kVersionKey, QString::number(trust.version));
    storeTrustedValue(scope, kRootNumberKey, QString::number(trust.root.number));
    storeTrustedValue(
        scope, kRootKey,
        QString::fromUtf8(QJsonDocument(publicKeyToJson(trust.root.key)).toJson(QJsonDocument::Compact)));
}
