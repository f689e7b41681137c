/*
 * Checks a keys folder before a release and copies its files beside the catalog. keyFiles always
 * lists the key statement and its signature first, followed by the root rotation files in name
 * order. checkKeyFolder requires only those first two files, parses the statement, checks its
 * expiry, and checks that the signing key's public half is among the release keys. placeKeyFiles
 * copies whatever is in the full list.
 */
#include "tools/orvane-publish/releasekeys.h"

#include "tools/orvane-publish/failure.h"
#include "tools/orvane-publish/publisher.h"
#include "transport/keystatement.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

QStringList keyFiles(const QString& keysFolder)
{
    const QString statement = QString::fromLatin1(kKeyStatementFileName);
    QStringList names{statement, statement + QLatin1StringView(kSignatureSuffix)};
    // Sorted by name, so the root files come in a fixed order after the two fixed names.
    names += QDir(keysFolder).entryList({u"keys-root-*.json"_s, u"keys-root-*.json.sig"_s,
                                         u"keys-root-*.json.previous-root.sig"_s},
                                        QDir::Files, QDir::Name);
    return names;
}

} // namespace

bool checkKeyFolder(const QString& keysFolder, const QByteArray& signingKeyPem, const QDateTime& publishedAt,
                    QString* error)
{
    const QDir dir(keysFolder);
    // The first two names are the statement and its signature, the only files required here.
    for (const QString& name : keyFiles(keysFolder).mid(0, 2)) {
        if (!QFileInfo(dir.filePath(name)).isFile())
            return fail(error, u"The key folder %1 holds no %2."_s.arg(native(keysFolder), name));
    }
    const QString path = dir.filePath(QString::fromLatin1(kKeyStatementFileName));
    QFile file(path);
    KeyStatement statement;
    QString reason;
    // Reads at most one byte more than kKeyStatementLimit.
    if (!file.open(QIODevice::ReadOnly) || !parseKeyStatement(file.read(kKeyStatementLimit + 1), &statement, &reason))
        return fail(error, u"The key statement %1 does not read: %2"_s.arg(native(path), reason));
    // Expiry must be strictly after publishedAt; a statement that expires at exactly that time
    // fails.
    if (!(statement.expiresAt > publishedAt))
        return fail(error, u"The key statement %1 expired at %2, before the release."_s.arg(
                               native(path), statement.expiresAt.toString(Qt::ISODate)));
    UpdatePublicKey signing;
    // The public key is taken from the JSON that trustAnchorFor builds from the PEM and compared
    // to each release key with sameKey.
    publicKeyFromJson(QJsonDocument::fromJson(trustAnchorFor(signingKeyPem, QString())).object(), &signing);
    const bool listed = std::any_of(statement.releaseKeys.cbegin(), statement.releaseKeys.cend(),
                                    [&](const UpdatePublicKey& key) { return key.sameKey(signing); });
    if (!listed)
        return fail(error, u"The signing key is not one of the release keys of %1; installers would refuse "
                           u"the catalog."_s.arg(native(path)));
    return true;
}

bool placeKeyFiles(const QString& keysFolder, const QString& catalogFolder, QString* error)
{
    for (const QString& name : keyFiles(keysFolder)) {
        const QString source = QDir(keysFolder).filePath(name);
        QFile file(source);
        // QFile::copy does not overwrite an existing file, so a name already present in
        // catalogFolder ends in this error.
        if (!QDir().mkpath(catalogFolder) || !file.copy(QDir(catalogFolder).filePath(name)))
            return fail(error, u"Could not copy %1: %2."_s.arg(native(source), file.errorString()));
    }
    return true;
}
