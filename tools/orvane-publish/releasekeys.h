#pragma once

// The key statement and root rotation files that `release --keys <folder>` places beside the
// catalog, so installers find them with it.

#include <QByteArray>
#include <QDateTime>
#include <QString>

// Checks the folder before anything is packed: "keys.json" and its signature are there, the
// statement reads, is not expired at `publishedAt`, and lists the public half of `signingKeyPem`
// among its release keys (installers refuse a catalog signed by any other key).
bool checkKeyFolder(const QString& keysFolder, const QByteArray& signingKeyPem, const QDateTime& publishedAt,
                    QString* error = nullptr);

// Copies "keys.json", its signature and every "keys-root-<n>.json" with its signatures into
// `catalogFolder`.
bool placeKeyFiles(const QString& keysFolder, const QString& catalogFolder, QString* error = nullptr);
