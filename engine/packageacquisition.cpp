/*
 * Finds or fetches the zip package an install job will expand. acquirePackage first looks for the
 * catalog's local file, resolved by localPackagePath. Failing that, it takes a URL from the
 * product's url field or, when that has no scheme, from its package field, and probes that the
 * workspace can hold the file. It then downloads: resumably when the catalog gives a SHA-256 and a
 * size, otherwise capped by packageDownloadLimit. A size stated in the catalog is checked against
 * the written file either way, and progress, stage texts and cancellation all pass through the
 * job.
 */
#include "engine/packageacquisition.h"

#include "engine/installjobcontext.h"
#include "transport/downloads.h"
#include "transport/resumabledownload.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

// The 2 GiB cap used when the catalog gives zero or a negative size, so an unsized download cannot
// grow without bound.
constexpr qint64 kUnsizedDownloadLimit = 2147483648LL;
// Shared by the resumable download's own size check and the final check below, so both failures
// read the same.
const QString kSizeMismatch = u"Downloaded package size does not match the signed catalog."_s;

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// Only web schemes count; a file URL or a scheme-less one ends in the "not found locally" error.
bool isConfiguredUrl(const QUrl& url)
{
    return url.isValid() && (url.scheme() == "https"_L1 || url.scheme() == "http"_L1);
}

} // namespace

// For example, a catalog size of 1000 gives a cap of 1001, so a server sending one byte too many
// is cut off and then fails the size check in acquirePackage.
qint64 packageDownloadLimit(qint64 catalogSize)
{
    if (catalogSize <= 0)
        return kUnsizedDownloadLimit;
    // One byte over the size; the largest size a catalog can state has no byte over it.
    return catalogSize < std::numeric_limits<qint64>::max() ? catalogSize + 1 : catalogSize;
}

QString localPackagePath(const Product& product, const QString& packageDirectory)
{
    if (product.package.isEmpty())
        return QString();
    // An absolute package path is used as given; cleanPath folds ".." and doubled separators
    // either way.
    return QDir::cleanPath(QDir::isRelativePath(product.package)
                               ? QDir(packageDirectory).filePath(product.package)
                               : product.package);
}

QString acquirePackage(InstallJobContext& job, const Product& product, const QString& packageDirectory,
                       const QString& workDirectory, QString* error)
{
    const QString candidate = localPackagePath(product, packageDirectory);
    // A local file counts as fully received, so progress jumps straight to size of size.
    if (!candidate.isEmpty() && QFileInfo(candidate).isFile()) {
        job.reportProgress(product.id, product.size, product.size);
        return candidate;
    }

    // A catalog may carry the download URL in its package field.
    QUrl url(product.url, QUrl::TolerantMode);
    // The package field is tried only when url does not parse or has no scheme; a bad value there
    // is then refused by isConfiguredUrl like any other.
    if ((!url.isValid() || url.scheme().isEmpty()) && !product.package.isEmpty())
        url = QUrl(product.package, QUrl::TolerantMode);
    if (!isConfiguredUrl(url)) {
        // candidate is empty when the catalog names no local file, so "Looked for:" is then
        // followed by nothing.
        setError(error, u"Package not found locally and no download URL is configured. Looked for: %1"_s.arg(
                            candidate));
        return QString();
    }

    // An unusable workspace is reported before any network traffic.
    const QString target = QDir(workDirectory).filePath(product.id + u".zip"_s);
    {
        QFile probe(target);
        // Opening for writing creates or truncates the file; it is removed straight away, so the
        // download begins with nothing at that path.
        if (!probe.open(QIODevice::WriteOnly)) {
            setError(error, u"Could not create downloaded package: %1"_s.arg(target));
            return QString();
        }
        probe.close();
        probe.remove();
    }

    const QString productId = product.id;
    // The id is captured by value and the job by reference, so the job must outlive the download.
    const ProgressCallback progress = [&job, productId](qint64 received, qint64 total) {
        job.reportProgress(productId, received, total);
    };
    // A signed package is fetched so that an interrupted download carries on where it stopped.
    if (isSha256Hex(product.sha256) && product.size > 0) {
        const ResumeNotice notice = [&job, &product](qint64 offset, bool afterDrop) {
            // Offset 0 means a fresh start; afterDrop separates a resume after a lost connection
            // from any other resume.
            const QString text = offset == 0 ? u"Downloading %1 from the start"_s
                                 : afterDrop ? u"Connection lost; resuming the download of %1"_s
                                             : u"Resuming the download of %1"_s;
            job.reportStage(product.id, u"download"_s, text.arg(product.name));
        };
        if (!downloadResumable({url, product.sha256, product.size, product.id, kSizeMismatch}, target,
                               progress, notice, &job.cancelled, error))
            return QString();
    } else if (!downloadToFile(url, target, packageDownloadLimit(product.size), progress, &job.cancelled,
                               error)) {
        return QString();
    }

    // A size of 0 or less means unknown and skips this check; a file of the wrong size is deleted
    // before failing.
    if (product.size >= 1 && QFileInfo(target).size() != product.size) {
        QFile::remove(target);
        setError(error, kSizeMismatch);
        return QString();
    }
    return target;
}
