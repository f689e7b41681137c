#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

// The text of a key statement, as the installer reads it and as signatures cover it. Keys are
// trust-anchor JSON objects (as `keygen` writes them).
QByteArray keyStatementText(qint64 version, const QDateTime& expiresAt, int rootNumber,
                            const QJsonObject& root, const QList<QJsonObject>& releaseKeys);

// The public half of a private key as a key object, with the id "root-<number>" roots carry.
QJsonObject rootKeyObject(const QByteArray& privateKeyPem, int rootNumber, QString* error = nullptr);

// The trust anchor of root `rootNumber` for installers built after its rotation: the root's key
// and its "rootNumber". Not for the update host.
QString rootAnchorFileName(int rootNumber);

// Writes "keys.json" and "keys.json.sig" into `folder`, signed with the root key at
// `rootKeyPath`, listing the release keys of the anchor files. The statement already in the
// folder, when there is one, gives the root's number and the version to exceed, and must name
// the same root. With `newRootKeyPath`, the statement names that key as the next root: it is
// signed by the new root, and kept as "keys-root-<number>.json" with ".sig" (new root) and
// ".previous-root.sig" (the root it replaces), and its anchor for new installers is written too.
// The result is checked as the installer checks it before anything is written.
bool writeKeyStatement(const QString& folder, const QString& rootKeyPath, qint64 version,
                       const QDateTime& expiresAt, const QStringList& releaseAnchorPaths,
                       const QString& newRootKeyPath, QString* error = nullptr);
