/*
 * Edits a signed catalog in place: the staged rollout of products at one release, or the channel
 * folder it is published under. Each edit first runs readSignedCatalog, which proves that the
 * given private key is one installers accept and yields both the JSON and the key bytes. The JSON
 * is then changed, and writeSignedCatalog redates it, runs the installer's parser on it, signs it
 * and saves it. When a catalog moves one folder deeper, deepen and deepenRelease prefix its
 * relative locations with "../" so that they still reach the same files.
 */
#include "tools/orvane-publish/catalogedits.h"

#include "catalog/channels.h"
#include "catalog/manifest.h"
#include "catalog/version.h"
#include "tools/orvane-publish/failure.h"
#include "tools/orvane-publish/publisher.h"
#include "tools/orvane-publish/releasekeys.h"
#include "tools/orvane-publish/wholefiles.h"
#include "transport/keystatement.h"
#include "transport/updatekeys.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

// The raw bytes are returned as well, because the signature covers exactly the bytes read and not
// JSON written out again.
bool readJson(const QString& path, QJsonObject* root, QByteArray* bytes, QString* error)
{
    if (!readFile(path, bytes, error))
        return false;
    const QJsonDocument document = QJsonDocument::fromJson(*bytes);
    if (!document.isObject())
        return fail(error, u"%1 is not a catalog."_s.arg(native(path)));
    *root = document.object();
    return true;
}

// The catalog as published, before it is signed anew: its signature must verify and the key given
// must be one installers take for it (a release key of the statement beside the default channel's
// catalog, or without a statement the key that signed it), so neither a wrong key file nor a
// catalog changed since it was signed gets published.
bool readSignedCatalog(const QString& path, const QString& privateKeyPath, QJsonObject* root, QByteArray* pem,
                       QString* error)
{
    QByteArray bytes;
    if (!readJson(path, root, &bytes, error))
        return false;
    if (!readFile(privateKeyPath, pem, error))
        return false;
    UpdatePublicKey key;
    // The key file's bytes pass through trustAnchorFor to a JSON object that publicKeyFromJson
    // reads; if no key comes out, the file is refused.
    if (!publicKeyFromJson(QJsonDocument::fromJson(trustAnchorFor(*pem, u"given"_s)).object(), &key))
        return fail(error, u"%1 is not a readable ECDSA P-256 private key."_s.arg(native(privateKeyPath)));
    QFile signatureFile(path + u".sig"_s);
    if (!signatureFile.open(QIODevice::ReadOnly))
        return fail(error, u"%1 is not signed: %2 is missing."_s.arg(native(path), native(signatureFile.fileName())));
    const QByteArray signature = signatureFile.readAll();

    const QString folder = QFileInfo(path).absolutePath();
    // A default-channel catalog sits in windows-x64 itself, and any other sits one folder deeper;
    // for example, for ".../windows-x64/beta/manifest.json" the statement is looked for in
    // ".../windows-x64".
    const bool defaultLocation = catalogChannel(root->value("feedChannel"_L1).toString()) == defaultChannel();
    const QString keysFolder = defaultLocation ? folder : QFileInfo(folder).path();
    const QString statementPath = QDir(keysFolder).filePath(QString::fromLatin1(kKeyStatementFileName));
    // With no key statement, the catalog's signature must verify with the given key itself.
    if (!QFileInfo::exists(statementPath)) {
        if (checkSignature(key, bytes, signature) != SignatureCheck::Valid)
            return fail(error, u"The signature of %1 was not made with %2: the key is not the one that signs "
                               u"the catalog, or the catalog changed after it was signed."_s.arg(
                                   native(path), native(privateKeyPath)));
        return true;
    }
    // The key folder is checked against the given key at the current time before the statement is
    // read, and its error message is passed through.
    if (!checkKeyFolder(keysFolder, *pem, QDateTime::currentDateTimeUtc(), error))
        return false;
    QFile statementFile(statementPath);
    KeyStatement statement;
    // Reads at most one byte past kKeyStatementLimit, so an oversized file is never read whole; a
    // failed open, parse or verification all give the same message.
    if (!statementFile.open(QIODevice::ReadOnly) ||
        !parseKeyStatement(statementFile.read(kKeyStatementLimit + 1), &statement) ||
        !verifyCatalogWithReleaseKeys(bytes, signature, statement.releaseKeys))
        return fail(error, u"The signature of %1 does not verify with any release key of %2: the catalog changed "
                           u"after it was signed."_s.arg(native(path), native(statementPath)));
    return true;
}

// Dated now (never before the catalog it replaces, so installations that trusted that one take
// this one), valid as long as before, checked by the installer's parser, then signed.
bool writeSignedCatalog(const QString& path, QJsonObject root, const QByteArray& pem, QString* error)
{
    const QDateTime published = QDateTime::fromString(root.value("publishedAt"_L1).toString(), Qt::ISODate);
    const QDateTime expires = QDateTime::fromString(root.value("expiresAt"_L1).toString(), Qt::ISODate);
    QDateTime now = QDateTime::currentDateTimeUtc();
    // Milliseconds are dropped, because Qt::ISODate writes whole seconds; the time that is
    // compared is then the time that gets written.
    now = now.addMSecs(-now.time().msec());
    // Equal times also count: if publishedAt is 12:00:00 and the clock reads 11:59:58 or 12:00:00,
    // the new date becomes 12:00:01.
    if (published.isValid() && now <= published)
        now = published.toUTC().addSecs(1);
    // A catalog valid for 14 days after its publishedAt stays valid for 14 days from now; if
    // either date is missing or unreadable, 30 days (2,592,000 s) is used.
    const qint64 validity = published.isValid() && expires.isValid() ? published.secsTo(expires) : 30 * 24 * 3600;
    root.insert(u"publishedAt"_s, now.toString(Qt::ISODate));
    root.insert(u"expiresAt"_s, now.addSecs(validity).toString(Qt::ISODate));

    // These exact bytes are both signed and saved, so the signature matches the file.
    const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Indented);
    QString parseError;
    // An empty product list is how a refusal by parseManifest is recognised here.
    if (parseManifest(bytes, &parseError).products.isEmpty())
        return fail(error, u"The changed catalog would be refused: %1"_s.arg(parseError));
    const QByteArray signature = signPayload(pem, bytes, error);
    // If signing fails, nothing is written; the catalog is saved before its signature.
    return !signature.isEmpty() && saveFile(path, bytes, error) &&
           saveFile(path + u".sig"_s, signature, error);
}

// A location relative to the catalog's folder, seen from one folder deeper.
void deepen(QJsonObject& object, QLatin1StringView key)
{
    const QString url = object.value(key).toString();
    // "pkg/a.zip" becomes "../pkg/a.zip"; absolute URLs with a scheme, paths starting with "/" and
    // empty values are left as they are.
    if (!url.isEmpty() && QUrl(url).isRelative() && !url.startsWith(u'/'))
        object.insert(key, u"../"_s + url);
}

void deepenRelease(QJsonObject& release)
{
    deepen(release, "url"_L1);
    // value() returns a copy, so the nested blockMap is edited and then inserted back.
    QJsonObject map = release.value("blockMap"_L1).toObject();
    if (!map.isEmpty()) {
        deepen(map, "url"_L1);
        release.insert(u"blockMap"_s, map);
    }
}

} // namespace

bool parseRolloutAction(const QString& text, RolloutAction* action, double* percent)
{
    // The keywords are matched exactly, so "Pause" is read as a number and then refused.
    if (text == "pause"_L1 || text == "resume"_L1 || text == "halt"_L1) {
        *action = text == "pause"_L1 ? RolloutAction::Pause
                  : text == "halt"_L1 ? RolloutAction::Halt
                                      : RolloutAction::Resume;
        return true;
    }
    QString number = text;
    // Only one trailing "%" is stripped: "12.5%" gives 12.5.
    if (number.endsWith(u'%'))
        number.chop(1);
    bool ok = false;
    const double value = number.toDouble(&ok);
    // "nan" and "inf" read as numbers, but no share is either.
    if (!ok || !std::isfinite(value) || value < 0 || value > 100)
        return false;
    *action = RolloutAction::Share;
    *percent = value;
    return true;
}

bool setCatalogRollout(const QString& catalogPath, const QString& release, RolloutAction action, double percent,
                       const QString& privateKeyPath, QString* error)
{
    QJsonObject root;
    QByteArray pem;
    if (!readSignedCatalog(catalogPath, privateKeyPath, &root, &pem, error))
        return false;
    // The products array is a copy; each edited product is put back with replace, and the array is
    // stored in root after the loop.
    QJsonArray products = root.value("products"_L1).toArray();
    int changed = 0;
    for (qsizetype index = 0; index < products.size(); ++index) {
        QJsonObject product = products.at(index).toObject();
        // Matching is by exact version string, and every product at that release is changed.
        if (product.value("version"_L1).toString() != release)
            continue;
        const QString name = product.value("name"_L1).toString();
        QJsonObject rollout = product.value("rollout"_L1).toObject();
        const QJsonArray archives = product.value("archives"_L1).toArray();
        // Starting a new rollout: the first archive's version becomes "previous", and percent 100
        // is a placeholder that Share or Halt overwrites; Pause and Resume are refused before it
        // is set.
        if (rollout.isEmpty()) {
            // A refusal returns before writeSignedCatalog runs, so no product is changed on disk
            // even if earlier products already matched.
            if (action == RolloutAction::Pause || action == RolloutAction::Resume)
                return fail(error, u"%1 %2 is not being rolled out."_s.arg(name, release));
            if (archives.isEmpty())
                return fail(error, u"%1 has no earlier release for the others: make the release with "
                                   u"--previous."_s.arg(name));
            rollout.insert(u"previous"_s, archives.first().toObject().value("version"_L1).toString());
            rollout.insert(u"percent"_s, 100);
        }
        switch (action) {
        case RolloutAction::Share:
            rollout.insert(u"percent"_s, percent);
            rollout.insert(u"state"_s, u"active"_s);
            break;
        case RolloutAction::Pause:
            rollout.insert(u"state"_s, u"paused"_s);
            break;
        case RolloutAction::Resume:
            rollout.insert(u"state"_s, u"active"_s);
            break;
        case RolloutAction::Halt:
            rollout.insert(u"percent"_s, 0);
            rollout.insert(u"state"_s, u"halted"_s);
            break;
        }
        // A share of 100 % is the release itself: the rollout ends.
        if (action == RolloutAction::Share && percent >= 100)
            product.remove(u"rollout"_s);
        else
            product.insert(u"rollout"_s, rollout);
        products.replace(index, product);
        ++changed;
    }
    // No product at that release means nothing is written.
    if (changed == 0)
        return fail(error, u"No product of %1 is at the release %2."_s.arg(native(catalogPath), release));
    root.insert(u"products"_s, products);
    return writeSignedCatalog(catalogPath, root, pem, error);
}

bool moveReleaseToChannel(const QString& releaseFolder, const QString& channel, const QStringList& channels,
                          const QString& privateKeyPath, QString* error)
{
    // The target channel is validated together with each listed channel.
    for (const QString& name : QStringList{channel} + channels) {
        if (!isChannelName(name))
            return fail(error, u"%1 is not a channel name: 1 to 32 lower-case letters, digits and "
                               u"hyphens."_s.arg(name));
    }
    // A misspelt channel would otherwise be published as one more channel, offered to every user.
    if (channel != defaultChannel() && !channels.isEmpty() && !channels.contains(channel))
        return fail(error, u"%1 is not one of the listed channels %2."_s.arg(channel, channels.join(u", "_s)));
    // The release's catalog is read from <releaseFolder>/windows-x64/manifest.json.
    const QDir folder(QDir(releaseFolder).filePath(u"windows-x64"_s));
    const QString from = folder.filePath(u"manifest.json"_s);
    QJsonObject root;
    QByteArray pem;
    if (!readSignedCatalog(from, privateKeyPath, &root, &pem, error))
        return false;
    // The channel name and the offered channels are set on both paths, the default one and any
    // other.
    root.insert(u"feedChannel"_s, channel);
    root.insert(u"channels"_s, QJsonArray::fromStringList(offeredChannels(channels, channel)));
    // For the default channel the catalog stays where it is, so no location needs to change.
    if (channel == defaultChannel())
        return writeSignedCatalog(from, root, pem, error);

    // The release of every product and of each of its archives, block maps included, is made
    // relative to the deeper folder.
    QJsonArray products = root.value("products"_L1).toArray();
    for (qsizetype index = 0; index < products.size(); ++index) {
        QJsonObject product = products.at(index).toObject();
        deepenRelease(product);
        QJsonArray archives = product.value("archives"_L1).toArray();
        for (qsizetype at = 0; at < archives.size(); ++at) {
            QJsonObject archive = archives.at(at).toObject();
            deepenRelease(archive);
            archives.replace(at, archive);
        }
        product.insert(u"archives"_s, archives);
        products.replace(index, product);
    }
    root.insert(u"products"_s, products);
    // The top-level installer and bootstrap releases carry their own url and are deepened too.
    for (const QLatin1StringView key : {"installer"_L1, "bootstrap"_L1}) {
        QJsonObject release = root.value(key).toObject();
        if (!release.isEmpty()) {
            deepen(release, "url"_L1);
            root.insert(key, release);
        }
    }
    const QString to = folder.filePath(channel + u"/manifest.json"_s);
    if (!QDir().mkpath(QFileInfo(to).absolutePath()))
        return fail(error, u"Could not write %1."_s.arg(native(to)));
    // The old catalog is removed only after the new signed catalog is written, with its signature
    // removed first.
    if (!writeSignedCatalog(to, root, pem, error))
        return false;
    QFile::remove(from + u".sig"_s);
    QFile::remove(from);
    return true;
}
