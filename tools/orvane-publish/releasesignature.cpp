/*
 * Verifies a catalog signature the way installers do. It reads the anchor key and its root number,
 * then fetches the key statements beside the catalog, starting at version 0 under that root and
 * judged at the current UTC time. A refused statement fails. With no statement, the anchor's key
 * must verify the signature. With a trusted statement, the first release key that verifies is
 * named in signer.
 */
#include "tools/orvane-publish/releasesignature.h"

#include "tools/orvane-publish/failure.h"
#include "transport/keystatement.h"
#include "transport/updatekeys.h"
#include "transport/updatesignature_p.h"

#include <QDateTime>
#include <QJsonObject>

using namespace Qt::Literals::StringLiterals;

bool checkReleaseSignature(const QString& catalogFolder, const QString& anchorPath, const QByteArray& catalog,
                           const QByteArray& signature, QString* signer, QString* error)
{
    TrustedRoot root;
    QJsonObject anchor;
    if (!readAnchorFile(anchorPath, &root.key, error, &anchor))
        return false;
    // A missing root number counts as 1.
    root.number = anchor.value(u"rootNumber"_s).toInt(1);
    if (root.number < 1)
        return fail(error, u"The update trust anchor has an invalid root number."_s);

    TrustedKeyStatement keys;
    switch (fetchKeyStatements(folderFeedFetcher(catalogFolder), KeyTrust{0, root}, QDateTime::currentDateTimeUtc(),
                               &keys, error)) {
    case KeyStatementOutcome::Refused:
        return false;
    case KeyStatementOutcome::Absent:
        if (!verifyUpdateSignatureWithAnchor(anchorPath, catalog, signature, error))
            return false;
        *signer = u"The catalog is signed by the root key \"%1\" of the anchor (no key statement beside it)."_s.arg(
            root.key.keyId);
        return true;
    case KeyStatementOutcome::Trusted:
        break;
    }
    for (const UpdatePublicKey& key : keys.releaseKeys) {
        if (checkSignature(key, catalog, signature) == SignatureCheck::Valid) {
            *signer = u"The catalog is signed by the release key \"%1\" of the key statement version %2 "
                      u"(root key %3)."_s.arg(key.keyId)
                          .arg(keys.trust.version)
                          .arg(keys.trust.root.number);
            return true;
        }
    }
    // Reached only when no release key verifies; this call supplies the result and the error text.
    return verifyCatalogWithReleaseKeys(catalog, signature, keys.releaseKeys, error);
}
