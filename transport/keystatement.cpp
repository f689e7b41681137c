/*
 * Parses the signed update key statement and the chain of root rotations a feed offers, and checks
 * that chain against the root key this installer already trusts. fetchKeyStatements fetches,
 * through a fetcher that may read a folder or some other source, the statement, its signature and,
 * for each root number between the trusted root and the one the statement claims, one rotation
 * file with two signatures. checkKeyStatements then walks the rotations in order and accepts the
 * statement only when its root, signature, version and expiry all hold. The result carries the new
 * trust and the release keys that verifyCatalogWithReleaseKeys tests a catalog against.
 */
#include "transport/keystatement.h"

#include "transport/signeddocument.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

// parseKeyStatement refuses any document whose type member is not this text; rotations are parsed
// by it too, so they carry the same type.
const auto kStatementType = "orvane-suite-key-statement"_L1;

// Sets *error when one is given and returns false, so a check can end with return fail(...) or be
// or-ed after a success, as in verifyCatalogWithReleaseKeys.
bool fail(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return false;
}

// An empty object on a parse error, a duplicated member or a non-object document: lookups then
// find no type or rootNumber, so parseKeyStatement reports malformed and claimedRootNumber gives
// 0.
QJsonObject statementObject(const QByteArray& bytes)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    // A member given twice could mean one thing to this reader and another to the signer's.
    if (parseError.error != QJsonParseError::NoError || duplicateJsonMember(bytes))
        return QJsonObject();
    return document.object();
}

// A JSON number that is a whole number from 1 to 2^53 - 1, so that no reader holding it as a
// double has rounded it; 0 otherwise. 2^53 + 1 reads as 2^53, which is refused for that reason.
qint64 positiveInteger(const QJsonValue& value)
{
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    // For example 0, 3.5 and anything above kMaxStatementVersion all give 0, which every caller
    // refuses.
    if (number < 1 || number > double(kMaxStatementVersion) || std::floor(number) != number)
        return 0;
    return qint64(number);
}

// Any result other than Valid counts as unsigned, so every other outcome of checkSignature is
// refused alike.
bool isSigned(const UpdatePublicKey& key, const QByteArray& payload, const QByteArray& signature)
{
    return checkSignature(key, payload, signature) == SignatureCheck::Valid;
}

} // namespace

// Root 3 gives keys-root-3.json; fetchKeyStatements fetches its two signatures beside it under the
// same name with their suffixes.
QString rootRotationFileName(qint64 rootNumber)
{
    return u"keys-root-%1.json"_s.arg(rootNumber);
}

QString keyFileTooLargeMessage(const QString& name, qint64 limit)
{
    return u"The update key file %1 is larger than %2 bytes."_s.arg(name).arg(limit);
}

// *statement is written only once every field has passed, so a failed parse leaves the caller's
// value untouched.
bool parseKeyStatement(const QByteArray& bytes, KeyStatement* statement, QString* error)
{
    const QString malformed = u"The update key statement is malformed."_s;
    const QJsonObject object = statementObject(bytes);
    if (object.value(u"type"_s).toString() != kStatementType)
        return fail(error, malformed);

    KeyStatement parsed;
    parsed.version = positiveInteger(object.value(u"version"_s));
    const qint64 rootNumber = positiveInteger(object.value(u"rootNumber"_s));
    // A rootNumber beyond int becomes 0, which the check below refuses like a missing one.
    parsed.rootNumber = rootNumber <= std::numeric_limits<int>::max() ? int(rootNumber) : 0;
    parsed.expiresAt = zonedDateTime(object.value(u"expiresAt"_s).toString());
    const QJsonArray releaseKeys = object.value(u"releaseKeys"_s).toArray();
    if (parsed.version == 0 || parsed.rootNumber == 0 || !parsed.expiresAt.isValid() ||
        !publicKeyFromJson(object.value(u"root"_s).toObject(), &parsed.root) || releaseKeys.isEmpty() ||
        releaseKeys.size() > kMaxReleaseKeys)
        return fail(error, malformed);
    // One unreadable release key refuses the whole statement rather than dropping that key.
    for (const QJsonValue& entry : releaseKeys) {
        UpdatePublicKey key;
        if (!publicKeyFromJson(entry.toObject(), &key))
            return fail(error, malformed);
        parsed.releaseKeys.append(key);
    }
    *statement = parsed;
    return true;
}

// Reads only rootNumber, before any type or signature check, so the caller knows how many rotation
// files to fetch; 0 when unreadable.
int claimedRootNumber(const QByteArray& bytes)
{
    const qint64 number = positiveInteger(statementObject(bytes).value(u"rootNumber"_s));
    return number <= std::numeric_limits<int>::max() ? int(number) : 0;
}

bool checkKeyStatements(const KeyTrust& trusted, const QList<RootRotation>& rotations,
                        const QByteArray& statement, const QByteArray& signature, const QDateTime& now,
                        TrustedKeyStatement* result, QString* error)
{
    // Both advance with each rotation; highest ends as the largest version among the trusted one
    // and every rotation, so the statement may not fall below any of them.
    TrustedRoot root = trusted.root;
    qint64 highest = trusted.version;
    for (const RootRotation& rotation : rotations) {
        // Counted in 64 bits: a trusted root numbered 2^31 - 1 has no successor an int can hold.
        const qint64 number = qint64(root.number) + 1;
        KeyStatement named;
        // Each rotation must name exactly the next root: from trusted root 2 the first must name 3
        // and the second 4, so a gap or repeat is refused.
        if (!parseKeyStatement(rotation.statement, &named) || named.rootNumber != number)
            return fail(error, u"The rotation to root key %1 is malformed."_s.arg(number));
        if (!isSigned(named.root, rotation.statement, rotation.signature))
            return fail(error,
                        u"The rotation to root key %1 is not signed by the new root key."_s.arg(number));
        // Without this a stolen new root could name itself: both roots must agree.
        if (!isSigned(root.key, rotation.statement, rotation.previousRootSignature))
            return fail(error,
                        u"The rotation to root key %1 is not signed by the previous root key."_s.arg(number));
        root = TrustedRoot{named.rootNumber, named.root};
        highest = std::max(highest, named.version);
    }

    KeyStatement newest;
    if (!parseKeyStatement(statement, &newest, error))
        return false;
    // root now holds the last rotation's number: trusted 2 with rotations to 3 and 4 leaves 4, and
    // the statement must claim exactly that.
    if (newest.rootNumber < root.number)
        return fail(error, u"The update key statement is signed by a retired root key."_s);
    if (newest.rootNumber > root.number)
        return fail(error, u"The rotation to root key %1 is missing from the update feed."_s.arg(
                               qint64(root.number) + 1));
    if (!newest.root.sameKey(root.key))
        return fail(error, u"The update key statement names a root key this installer does not trust."_s);
    if (!isSigned(root.key, statement, signature))
        return fail(error, u"The update key statement signature is not trusted."_s);
    // An equal version passes, so the same statement can be fetched again.
    if (newest.version < highest)
        return fail(error, u"The update key statement was rejected because it is older than the last trusted "
                           u"statement."_s);
    // Strictly after now: a statement expiring at this very moment is refused.
    if (!(newest.expiresAt > now))
        return fail(error, u"The update key statement has expired."_s);

    result->trust = KeyTrust{newest.version, root};
    result->releaseKeys = newest.releaseKeys;
    return true;
}

bool verifyCatalogWithReleaseKeys(const QByteArray& catalog, const QByteArray& signature,
                                  const QList<UpdatePublicKey>& releaseKeys, QString* error)
{
    // One matching release key suffices; an empty list never matches.
    const bool signedByOne = std::any_of(releaseKeys.cbegin(), releaseKeys.cend(),
                                         [&](const auto& key) { return isSigned(key, catalog, signature); });
    return signedByOne ||
           fail(error, u"The update catalog's signature does not match the catalog or any release key of the "
                       u"update key statement; the update host may be in the middle of an update, so try "
                       u"again later."_s);
}

FeedFileFetcher folderFeedFetcher(const QString& folder)
{
    // A file that cannot be opened counts as missing, not failed.
    return [folder](const QString& name, qint64 limit, QByteArray* bytes, QString* error) {
        QFile file(QDir(folder).filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            return FetchOutcome::Missing;
        *bytes = file.read(limit + 1);
        if (bytes->size() > limit) {
            fail(error, keyFileTooLargeMessage(name, limit));
            return FetchOutcome::Failed;
        }
        return FetchOutcome::Found;
    };
}

KeyStatementOutcome fetchKeyStatements(const FeedFileFetcher& fetch, const KeyTrust& trusted,
                                       const QDateTime& now, TrustedKeyStatement* result, QString* error)
{
    const QString name = QString::fromLatin1(kKeyStatementFileName);
    QByteArray statement;
    // A feed without a statement is Absent rather than an error; only a fetch failure refuses.
    switch (fetch(name, kKeyStatementLimit, &statement, error)) {
    case FetchOutcome::Missing:
        return KeyStatementOutcome::Absent;
    case FetchOutcome::Failed:
        return KeyStatementOutcome::Refused;
    case FetchOutcome::Found:
        break;
    }
    // A missing signature file leaves no bytes, which never verify.
    const auto fetchSignature = [&](const QString& fileName, QByteArray* bytes) {
        return fetch(fileName, kKeySignatureLimit, bytes, error) != FetchOutcome::Failed;
    };
    QByteArray signature;
    // Only Failed refuses here; a missing signature leaves empty bytes that checkKeyStatements
    // later rejects.
    if (!fetchSignature(name + QLatin1StringView(kSignatureSuffix), &signature))
        return KeyStatementOutcome::Refused;

    QList<RootRotation> rotations;
    // In 64 bits, so that no root number near the top of an int overflows the count or the loop.
    const qint64 claimed = claimedRootNumber(statement);
    // An unreadable claim of 0 gives a negative distance and passes; the loop then fetches nothing
    // and the later parse reports the statement malformed.
    if (claimed - trusted.root.number > kMaxRootRotations) {
        fail(error, u"The update key statement is more than %1 root rotations ahead of this installer."_s.arg(
                        kMaxRootRotations));
        return KeyStatementOutcome::Refused;
    }
    // A claim at or below the trusted root fetches no rotation; checkKeyStatements then refuses a
    // lower one as retired.
    for (qint64 number = qint64(trusted.root.number) + 1; number <= claimed; ++number) {
        const QString rotationName = rootRotationFileName(number);
        RootRotation rotation;
        const FetchOutcome found = fetch(rotationName, kKeyStatementLimit, &rotation.statement, error);
        // Sets the message for a missing rotation before the test below refuses; on Failed the
        // fetcher's own message stands.
        if (found == FetchOutcome::Missing)
            fail(error, u"The rotation to root key %1 is missing from the update feed."_s.arg(number));
        if (found != FetchOutcome::Found ||
            !fetchSignature(rotationName + QLatin1StringView(kSignatureSuffix), &rotation.signature) ||
            !fetchSignature(rotationName + QLatin1StringView(kPreviousRootSignatureSuffix),
                            &rotation.previousRootSignature))
            return KeyStatementOutcome::Refused;
        rotations.append(rotation);
    }
    // Every signature is checked only here, after all files are fetched.
    return checkKeyStatements(trusted, rotations, statement, signature, now, result, error)
               ? KeyStatementOutcome::Trusted
               : KeyStatementOutcome::Refused;
}
