#pragma once

#include <QString>
#include <optional>

// Exit codes of the process; the self-update hand-over adds 20 to 23.
enum ExitCode : int
{
    ExitSuccess = 0,
    ExitCommandLineRejected = 1,
    ExitEmbeddedCatalogInvalid = 2,
    ExitCatalogUnavailable = 3,
    ExitPackageMissing = 4,
    ExitPackageHashMismatch = 5,
    ExitTargetMissing = 6,
    ExitUnknownProduct = 7,
    ExitInstallFailed = 8,
    ExitPackagesVerifiedOnDownload = 9,
    ExitReleaseRefused = 10,
    ExitScreenshotNotWritten = 11,
    ExitFeedFilesMissing = 24,
    ExitFeedSignatureRefused = 25,
    ExitVerifierAcceptedModifiedPayload = 26,
};

// Headless modes report through the message log at critical level; the text goes in as one argument.
void reportCritical(const char* format, const QString& text);

// "manifest.json" in the executable's folder: the catalog of a release laid out beside the installer.
QString defaultManifestPath();

int runValidateManifest();
int runVerifyFeed(const QString& feedPath);
// `channel`, when given, is the release channel to follow: its feed is the source when no
// `manifestSource` is given, and a feed catalog of another channel is refused.
int runVerifyPackages(const QString& manifestSource, const QString& channel = {});

// The release --install-product must find in the catalog: the package's SHA-256 (compared without
// regard to case) and size, each checked when given.
struct ExpectedRelease
{
    std::optional<QString> sha256;
    std::optional<qint64> size;
};

// `reportReason`: the copy runs for a dashboard's elevated route and leaves the reason of a failure
// where that dashboard reads it; a script's install leaves nothing behind.
int runInstallProduct(const QString& productId, const QString& target, const QString& manifestSource,
                      const ExpectedRelease& expected = {}, bool reportReason = false,
                      const QString& channel = {});

// False with one sentence when `channel` is given and is no channel name.
bool isUsableChannelOption(const QString& channel, QString* error);
