#pragma once

#include <QByteArray>
#include <QString>

// Identifier written into a new trust anchor when none is given.
inline constexpr char kDefaultSigningKeyId[] = "orvane-suite-update-2026-01";

// A fresh ECDSA P-256 private key as unencrypted PKCS #8 PEM; empty on failure.
QByteArray createSigningKey(QString* error = nullptr);

// The trust-anchor JSON of the public half of `privateKeyPem`: "algorithm", "keyId" and the
// standard base64 of the 32-byte big-endian coordinates "x" and "y". Empty on failure.
QByteArray trustAnchorFor(const QByteArray& privateKeyPem, const QString& keyId, QString* error = nullptr);

// The detached signature text for `payload`: standard base64 of the raw signature r||s (32 bytes
// each, big-endian, zero-padded) over the SHA-256 of its exact bytes, then a line feed.
// Empty on failure.
QByteArray signPayload(const QByteArray& privateKeyPem, const QByteArray& payload, QString* error = nullptr);

// Writes a new private key (readable by its owner only) and its trust anchor. An existing
// private key file is never replaced, so a release key cannot be lost by running this twice.
bool writeSigningKey(const QString& privateKeyPath, const QString& anchorPath, const QString& keyId,
                     QString* error = nullptr);

// Signs the catalog file's bytes and writes the signature text to "<catalogPath>.sig".
bool signCatalogFile(const QString& privateKeyPath, const QString& catalogPath, QString* error = nullptr);
