/*
 * Verifies a signature against a trust anchor file by reading its key with readAnchorFile and
 * turning the result of checkSignature into true or an error message; verifyUpdateSignature fixes
 * the anchor to the embedded resource.
 */
#include "transport/updatesignature.h"

#include "transport/updatekeys.h"
#include "transport/updatesignature_p.h"

using namespace Qt::Literals::StringLiterals;

namespace {

void setError(QString* error, const QString& message)
{
    if (error)
        *error = message;
}

} // namespace

bool verifyUpdateSignatureWithAnchor(const QString& anchorPath, const QByteArray& payload,
                                     const QByteArray& signature, QString* error)
{
    UpdatePublicKey anchor;
    if (!readAnchorFile(anchorPath, &anchor, error))
        return false;
    // A failed anchor read keeps readAnchorFile's own message; Malformed and Untrusted each get
    // their own text.
    switch (checkSignature(anchor, payload, signature)) {
    case SignatureCheck::Valid:
        return true;
    case SignatureCheck::Malformed:
        setError(error, u"The update signature or public key is malformed."_s);
        return false;
    case SignatureCheck::Untrusted:
        break;
    }
    setError(error, u"The update catalog signature is not trusted."_s);
    return false;
}

bool verifyUpdateSignature(const QByteArray& payload, const QByteArray& signature, QString* error)
{
    return verifyUpdateSignatureWithAnchor(kEmbeddedAnchorPath, payload, signature, error);
}
