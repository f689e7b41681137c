#pragma once

// Key statements: the root key (built into the installer, kept offline by the publisher) signs a
// statement "keys.json" that lists the release keys allowed to sign catalogs. A statement may
// name a new root; the statement that first names it is kept beside the catalog as
// "keys-root-<number>.json" with two detached signatures, one by the new root (".sig") and one by
// the root it replaces (".previous-root.sig"). Signatures cover the files' exact bytes.

#include "transport/updatekeys.h"

#include <QDateTime>
#include <QList>
#include <functional>

inline constexpr qint64 kKeyStatementLimit = 65536;
inline constexpr qint64 kKeySignatureLimit = 4096;
inline constexpr int kMaxReleaseKeys = 16;
// How many root rotations one check follows; a feed cannot keep an installer fetching forever.
inline constexpr int kMaxRootRotations = 32;
// The highest statement version: every integer up to it is exact in a JSON reader's double.
inline constexpr qint64 kMaxStatementVersion = (qint64(1) << 53) - 1;

inline constexpr char kKeyStatementFileName[] = "keys.json";
QString rootRotationFileName(qint64 rootNumber);
inline constexpr char kSignatureSuffix[] = ".sig";
inline constexpr char kPreviousRootSignatureSuffix[] = ".previous-root.sig";

// What an installer has trusted: the highest statement version (0 before any) and its newest root.
struct KeyTrust
{
    qint64 version = 0;
    TrustedRoot root;
};

struct KeyStatement
{
    qint64 version = 0;
    QDateTime expiresAt;
    int rootNumber = 0;
    UpdatePublicKey root;
    QList<UpdatePublicKey> releaseKeys;
};

// The statement's fields, checked for form only: "type" "orvane-suite-key-statement", "version"
// an integer from 1 to kMaxStatementVersion, "expiresAt" a date-time with its zone, "rootNumber" an
// integer of at least 1, "root" a key, "releaseKeys" 1 to 16 keys, and no member given twice.
bool parseKeyStatement(const QByteArray& bytes, KeyStatement* statement, QString* error = nullptr);

// The root number a statement claims, read before it is verified only to know which rotations to
// fetch; 0 when it cannot be read.
int claimedRootNumber(const QByteArray& bytes);

struct RootRotation
{
    QByteArray statement;
    QByteArray signature;
    QByteArray previousRootSignature;
};

struct TrustedKeyStatement
{
    KeyTrust trust;
    QList<UpdatePublicKey> releaseKeys;
};

// Follows `rotations` (introducing roots trusted.root.number + 1, + 2, ...) from the trusted root,
// each signed by both the root it names and the one before, then checks the newest statement:
// signed by the root reached, naming that root, not older than any statement trusted or
// followed, and not expired at `now`. On success `result` holds the new trust and the release keys.
bool checkKeyStatements(const KeyTrust& trusted, const QList<RootRotation>& rotations,
                        const QByteArray& statement, const QByteArray& signature, const QDateTime& now,
                        TrustedKeyStatement* result, QString* error = nullptr);

// True when one of the release keys made the catalog's signature.
bool verifyCatalogWithReleaseKeys(const QByteArray& catalog, const QByteArray& signature,
                                  const QList<UpdatePublicKey>& releaseKeys, QString* error = nullptr);

// The refusal of a file beside the catalog that exceeds its limit.
QString keyFileTooLargeMessage(const QString& name, qint64 limit);

// Fetching of one file beside the catalog, by name and size limit.
enum class FetchOutcome
{
    Found,
    Missing,
    Failed,
};
using FeedFileFetcher =
    std::function<FetchOutcome(const QString& name, qint64 limit, QByteArray* bytes, QString* error)>;

// The files beside a feed file on disk (the verify-feed mode, the publisher's check of a release).
FeedFileFetcher folderFeedFetcher(const QString& folder);

enum class KeyStatementOutcome
{
    // No "keys.json": the root verifies the catalog itself.
    Absent,
    Trusted,
    Refused,
};

// Fetches the statement, the rotations it needs and their signatures, and checks them.
KeyStatementOutcome fetchKeyStatements(const FeedFileFetcher& fetch, const KeyTrust& trusted,
                                       const QDateTime& now, TrustedKeyStatement* result,
                                       QString* error = nullptr);
