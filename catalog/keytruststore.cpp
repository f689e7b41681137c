#include "catalog/keytruststore.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <atomic>

using namespace Qt::Literals::StringLiterals;

namespace {

// The whole trust in one value, so that it is replaced in one write and never read half old, half
// new: {"version": "<decimal>", "rootNumber": <n>, "rootKey": {key}}.
const QString kTrustKey = u"updates/keyTrust"_s;
// Written by earlier installers as three values; read only while the one value is absent.
const QString kVersionKey = u"updates/keyStatementVersion"_s;
const QString kRootNumberKey = u"updates/rootKeyNumber"_s;
const QString kRootKey = u"updates/rootKey"_s;

std::atomic<TrustScope> g_scope{TrustScope::User};

QString storeName(TrustScope scope)
{
    return scope == TrustScope::Machine ? u"The machine-wide store of trusted update keys"_s
                                        : u"Your store of trusted update keys"_s;
}

// A stored root counts only above the embedded one: an installer built after a rotation starts
// there.
void adoptRoot(KeyTrust* trust, int number, const UpdatePublicKey& key)
{
    if (number > trust->root.number)
        trust->root = TrustedRoot{number, key};
}

// The three values of earlier installers, a value that does not read counting as absent.
KeyTrust readEarlierStore(TrustScope scope, const KeyTrust& embedded)
{
    KeyTrust trust = embedded;
    trust.version = std::max<qint64>(0, trustedValue(scope, kVersionKey).toLongLong());
    UpdatePublicKey key;
    if (publicKeyFromJson(QJsonDocument::fromJson(trustedValue(scope, kRootKey).toUtf8()).object(), &key))
        adoptRoot(&trust, trustedValue(scope, kRootNumberKey).toInt(), key);
    return trust;
}

// The trust stored in the scope, or the embedded root without a version when nothing is stored.
// A store that cannot be read, or a value that does not read as a whole, gives the embedded trust
// too and says so in `problem`.
KeyTrust readStore(TrustScope scope, const KeyTrust& embedded, QString* problem)
{
    QString text;
    if (!readTrustedValue(scope, kTrustKey, &text)) {
        *problem = u"%1 could not be read."_s.arg(storeName(scope));
        return embedded;
    }
    if (text.isEmpty())
        return readEarlierStore(scope, embedded);
    const QJsonObject object = QJsonDocument::fromJson(text.toUtf8()).object();
    bool versionRead = false;
    const qint64 version = object.value("version"_L1).toString().toLongLong(&versionRead);
    const QJsonValue number = object.value("rootNumber"_L1);
    UpdatePublicKey key;
    if (!versionRead || version < 0 || !number.isDouble() || number.toDouble() != number.toInt() ||
        number.toInt() < 1 || !publicKeyFromJson(object.value("rootKey"_L1).toObject(), &key)) {
        *problem = u"%1 holds a value that could not be read."_s.arg(storeName(scope));
        return embedded;
    }
    KeyTrust trust = embedded;
    trust.version = version;
    adoptRoot(&trust, number.toInt(), key);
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

bool readKeyTrust(KeyTrust* trust, QString* error, QString* unreadableStore)
{
    KeyTrust embedded;
    if (!embeddedRoot(&embedded.root, error))
        return false;
    QString problem;
    KeyTrust result = readStore(TrustScope::Machine, embedded, &problem);
    if (keyTrustScope() == TrustScope::User) {
        // The machine-wide store is read for what an administrator adopted; the user's own stands
        // whatever became of it.
        QString userProblem;
        const KeyTrust user = readStore(TrustScope::User, embedded, &userProblem);
        if (!userProblem.isEmpty())
            problem = userProblem;
        result.version = std::max(result.version, user.version);
        if (user.root.number > result.root.number)
            result.root = user.root;
    }
    *trust = result;
    if (unreadableStore)
        *unreadableStore = problem;
    return true;
}

bool writeKeyTrust(const KeyTrust& trust)
{
    const QJsonObject object{
        {u"version"_s, QString::number(trust.version)},
        {u"rootNumber"_s, trust.root.number},
        {u"rootKey"_s, publicKeyToJson(trust.root.key)},
    };
    return storeTrustedValue(keyTrustScope(), kTrustKey,
                             QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}
