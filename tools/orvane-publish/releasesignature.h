#pragma once

// The catalog signature of a release folder, checked as installers check it: through the key
// statement "keys.json" beside the catalog when there is one (following the root rotation files
// from the anchor's root), with the anchor's key itself otherwise.

#include <QByteArray>
#include <QString>

// True when the signature verifies; `signer` then says which key made it, `error` otherwise why not.
bool checkReleaseSignature(const QString& catalogFolder, const QString& anchorPath, const QByteArray& catalog,
                           const QByteArray& signature, QString* signer, QString* error = nullptr);
