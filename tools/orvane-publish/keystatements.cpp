/*
 * Writes a signed statement of which release keys an installer should trust. writeKeyStatement
 * reads the statement already in the folder to learn the current root and version, builds the new
 * statement text, signs it with the root (or, on a rotation, with the next root plus a
 * countersignature by the current one), runs the installer-side check on it and only then saves
 * the files.
 */
#include "tools/orvane-publish/keystatements.h"

#include "tools/orvane-publish/failure.h"
#include "tools/orvane-publish/publisher.h"
#include "tools/orvane-publish/wholefiles.h"
#include "transport/keystatement.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

// Each anchor is parsed as a public key and written back through publicKeyToJson, so the statement
// holds every key in one form whatever the file's layout; the first file that cannot be read or
// parsed stops the whole list.
bool readReleaseKeys(const QStringList& paths, QList<QJsonObject>* keys, QString* error)
{
    for (const QString& path : paths) {
        QByteArray text;
        if (!readFile(path, &text, error))
            return false;
        const QJsonObject object = QJsonDocument::fromJson(text).object();
        UpdatePublicKey key;
        if (!publicKeyFromJson(object, &key))
            return fail(error, u"%1 is not a public key file written by keygen."_s.arg(native(path)));
        keys->append(publicKeyToJson(key));
    }
    return true;
}

} // namespace

QString rootAnchorFileName(int rootNumber)
{
    return u"anchor-root-%1.json"_s.arg(rootNumber);
}

QByteArray keyStatementText(qint64 version, const QDateTime& expiresAt, int rootNumber,
                            const QJsonObject& root, const QList<QJsonObject>& releaseKeys)
{
    QJsonArray keys;
    for (const QJsonObject& key : releaseKeys)
        keys.append(key);
    // These exact bytes are what is signed and saved, so the signature covers the indented text as
    // written.
    const QJsonObject statement{
        {u"type"_s, u"orvane-suite-key-statement"_s},
        {u"version"_s, version},
        {u"expiresAt"_s, expiresAt.toUTC().toString(Qt::ISODate)},
        {u"rootNumber"_s, rootNumber},
        {u"root"_s, root},
        {u"releaseKeys"_s, keys},
    };
    return QJsonDocument(statement).toJson(QJsonDocument::Indented);
}

QJsonObject rootKeyObject(const QByteArray& privateKeyPem, int rootNumber, QString* error)
{
    // The anchor is named "root-" plus the number; an empty object stands for failure.
    const QByteArray anchor = trustAnchorFor(privateKeyPem, u"root-%1"_s.arg(rootNumber), error);
    return anchor.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(anchor).object();
}

bool writeKeyStatement(const QString& folder, const QString& rootKeyPath, qint64 version,
                       const QDateTime& expiresAt, const QStringList& releaseAnchorPaths,
                       const QString& newRootKeyPath, QString* error)
{
    const QDir dir(folder);
    const QString statementPath = dir.filePath(QString::fromLatin1(kKeyStatementFileName));
    QByteArray rootPem;
    if (!readFile(rootKeyPath, &rootPem, error))
        return false;

    // The statement in place says which root signs now and which version to exceed.
    KeyTrust trust;
    if (QFile::exists(statementPath)) {
        QByteArray previousText;
        KeyStatement previous;
        if (!readFile(statementPath, &previousText, error) ||
            !parseKeyStatement(previousText, &previous, error))
            return false;
        trust = KeyTrust{previous.version, TrustedRoot{previous.rootNumber, previous.root}};
    }
    // The root's object is made under the current root number, the one a statement without
    // rotation carries.
    const QJsonObject root = rootKeyObject(rootPem, trust.root.number, error);
    if (root.isEmpty())
        return false;
    UpdatePublicKey rootKey;
    publicKeyFromJson(root, &rootKey);
    // The given root must be the one the previous statement names; this is compared only once the
    // trust holds a version above 0.
    if (trust.version > 0 && !rootKey.sameKey(trust.root.key))
        return fail(error, u"%1 is not the root key that signed %2."_s.arg(native(rootKeyPath),
                                                                           native(statementPath)));
    trust.root.key = rootKey;
    // Above this an installer's JSON reader rounds the version, and the next statement is stuck.
    if (version > kMaxStatementVersion)
        return fail(error, u"The version must be at most %1, the highest an installer reads exactly."_s.arg(
                               kMaxStatementVersion));
    // Versions only rise: after a statement of version 7, 7 is refused and 8 accepted.
    if (version <= trust.version)
        return fail(error, u"The version must be above %1, the version of %2."_s.arg(trust.version)
                               .arg(native(statementPath)));
    // An expiry the keys command could not parse arrives here invalid and is refused.
    if (!expiresAt.isValid())
        return fail(error, u"The expiry date is not a valid ISO 8601 date-time."_s);

    QList<QJsonObject> releaseKeys;
    if (!readReleaseKeys(releaseAnchorPaths, &releaseKeys, error))
        return false;
    if (releaseKeys.isEmpty() || releaseKeys.size() > kMaxReleaseKeys)
        return fail(error, u"A key statement lists 1 to %1 release keys."_s.arg(kMaxReleaseKeys));

    // A rotation names the next root and is signed by it; the previous root countersigns it.
    QByteArray signingPem = rootPem;
    int rootNumber = trust.root.number;
    QJsonObject statementRoot = root;
    if (!newRootKeyPath.isEmpty()) {
        if (!readFile(newRootKeyPath, &signingPem, error))
            return false;
        // The next root number would overflow an int.
        if (rootNumber == std::numeric_limits<int>::max())
            return fail(error,
                        u"Root key %1 is the last root key number; it cannot be rotated."_s.arg(rootNumber));
        rootNumber += 1;
        // On a rotation the statement names the new root under the next number and is signed with
        // the new root's key; the current root countersigns the same bytes below.
        statementRoot = rootKeyObject(signingPem, rootNumber, error);
        if (statementRoot.isEmpty())
            return false;
    }
    const QByteArray statement = keyStatementText(version, expiresAt, rootNumber, statementRoot, releaseKeys);
    const QByteArray signature = signPayload(signingPem, statement, error);
    if (signature.isEmpty())
        return false;

    QList<RootRotation> rotations;
    if (!newRootKeyPath.isEmpty()) {
        const QByteArray previousSignature = signPayload(rootPem, statement, error);
        if (previousSignature.isEmpty())
            return false;
        rotations.append(RootRotation{statement, signature, previousSignature});
    }
    // What the installer will do with it, before anything is written.
    TrustedKeyStatement checked;
    // The check an installer makes, given the current trust and any rotation, runs now; nothing is
    // written unless it passes.
    if (!checkKeyStatements(trust, rotations, statement, signature, QDateTime::currentDateTimeUtc(), &checked,
                            error))
        return false;

    // A rotation also leaves the new root's anchor, with its number added, and the rotation's
    // statement with both signatures, all saved before the statement itself.
    if (!rotations.isEmpty()) {
        // Installers built from now on start at the new root, and know its place in the chain.
        QJsonObject anchor = statementRoot;
        anchor.insert(u"rootNumber"_s, rootNumber);
        const QString rotationPath = dir.filePath(rootRotationFileName(rootNumber));
        if (!saveFile(dir.filePath(rootAnchorFileName(rootNumber)),
                      QJsonDocument(anchor).toJson(QJsonDocument::Indented), error) ||
            !saveFile(rotationPath, statement, error) ||
            !saveFile(rotationPath + QLatin1StringView(kSignatureSuffix), signature, error) ||
            !saveFile(rotationPath + QLatin1StringView(kPreviousRootSignatureSuffix),
                      rotations.first().previousRootSignature, error))
            return false;
    }
    // The signature is saved before the statement, and the statement only if that succeeded; a
    // failing save stops at that file and leaves the files saved before it in place.
    return saveFile(statementPath + QLatin1StringView(kSignatureSuffix), signature, error) &&
           saveFile(statementPath, statement, error);
}
