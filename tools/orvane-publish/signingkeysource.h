#pragma once

// Where `release` takes the private signing key from, first found first:
//   the command line's "--signing-key <path>", or "--signing-key -" for standard input (not echoed
//   on a terminal; end it with Ctrl-D);
//   ORVANE_SIGNING_KEY_FD, the number of an open file descriptor to read the PEM from (a CI
//   secret handed over without touching the disk);
//   ORVANE_SIGNING_KEY, the PEM itself;
//   the description's "signingKey" path.
// Both variables are removed from the environment once read. Messages name where the key came
// from, never its content.

#include <QByteArray>
#include <QString>

inline constexpr char kSigningKeyFdVariable[] = "ORVANE_SIGNING_KEY_FD";
inline constexpr char kSigningKeyVariable[] = "ORVANE_SIGNING_KEY";

struct SigningKey
{
    QByteArray pem;
    QString origin; // "standard input", "ORVANE_SIGNING_KEY", or the path
};

// `option` is the value of "--signing-key" (empty when not given), `describedPath` the
// description's key path (empty when it names none). Checks that the key is a readable ECDSA
// P-256 private key.
bool loadSigningKey(const QString& option, const QString& describedPath, SigningKey* key,
                    QString* error = nullptr);
