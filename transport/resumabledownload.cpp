#include "transport/resumabledownload.h"

#include "platform/links.h"
#include "platform/widestrings.h"
#include "transport/filedigest.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QMutex>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// One attempt and this many retries after a dropped connection.
constexpr int kRetries = 3;
constexpr qint64 kWeekSeconds = 7 * 24 * 3600;
const auto kPartialSuffix = ".partial"_L1;
const auto kStateSuffix = ".json"_L1;
const auto kClaimSuffix = ".lock"_L1;
constexpr int kClaimWaitMs = 200;

std::atomic<qint64> g_backoffMs{1000};

QMutex g_folderMutex;
QString g_folder; // empty: the per-user cache

bool isLink(const QString& path)
{
    return isLinkOrJunction(toFileSystemPath(path));
}

// The folder, made when missing, is used only when neither it nor the folder holding it is a link
// or junction: through one the cache would write and prune in a folder someone else chose.
bool isUsableFolder(const QString& folder)
{
    return !isLink(folder) && !isLink(QFileInfo(folder).path()) && QDir().mkpath(folder) && !isLink(folder);
}

// Opens the cache file named `path` without following a link and without taking a file that has
// other names. Anything else planted under the name is removed (the name only, never what a link
// points to) and a new file made. False when that fails too.
bool openOwn(QFile& file, const QString& path)
{
    file.setFileName(path);
    int descriptor = openOwnFile(toFileSystemPath(path));
    if (descriptor < 0 && QFile::remove(path))
        descriptor = openOwnFile(toFileSystemPath(path));
    return descriptor >= 0 && file.open(descriptor, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle);
}

// What the cache holds of the installer's own: a partial file or its state, named by a digest.
bool isCacheFileName(const QString& name)
{
    static const QRegularExpression pattern(u"^[0-9a-f]{64}\\.(partial|json)$"_s);
    return pattern.match(name).hasMatch();
}

void setError(QString* error, const QString& message)
{
    if (error)
        *error = message;
}

bool isCancelled(const std::atomic_bool* cancel)
{
    return cancel && cancel->load();
}

// Waits, waking up early when the download is cancelled.
void pause(qint64 milliseconds, const std::atomic_bool* cancel)
{
    for (qint64 waited = 0; waited < milliseconds && !isCancelled(cancel); waited += 50)
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(50, milliseconds - waited)));
}

// An If-Range validator: a strong ETag, else the Last-Modified date. A weak ETag may not guard a
// range.
QByteArray validatorOf(const ResponseHead& head)
{
    if (!head.etag.isEmpty() && !head.etag.startsWith("W/"))
        return head.etag;
    return head.lastModified;
}

// "bytes FIRST-LAST/TOTAL" as (first, last, total); false for anything else.
bool parseContentRange(const QByteArray& text, qint64* first, qint64* last, qint64* total)
{
    if (!text.startsWith("bytes "))
        return false;
    const qsizetype dash = text.indexOf('-');
    const qsizetype slash = text.indexOf('/');
    if (dash < 0 || slash < dash)
        return false;
    bool ok1 = false;
    bool ok2 = false;
    bool ok3 = false;
    *first = text.mid(6, dash - 6).toLongLong(&ok1);
    *last = text.mid(dash + 1, slash - dash - 1).toLongLong(&ok2);
    *total = text.mid(slash + 1).toLongLong(&ok3);
    return ok1 && ok2 && ok3;
}

class PartialFile
{
public:
    PartialFile(const ResumableDownload& download)
        : m_download(download), m_folder(partialDownloadFolder()),
          m_path(QDir(m_folder).filePath(download.sha256.toLower() + kPartialSuffix)),
          m_statePath(QDir(m_folder).filePath(download.sha256.toLower() + kStateSuffix))
    {}

    // Opens what an earlier attempt left, hashing it, or starts empty. False when the cache
    // cannot be written.
    bool open()
    {
        if (!isUsableFolder(m_folder) || !openOwn(m_file, m_path))
            return false;
        m_validator = readState();
        if (m_validator.isEmpty() || m_file.size() > m_download.size)
            return restart();
        const auto buffer = std::make_unique_for_overwrite<char[]>(std::size_t(kDigestReadUnit));
        for (;;) {
            const qint64 count = m_file.read(buffer.get(), kDigestReadUnit);
            if (count < 0)
                return restart();
            if (count == 0)
                break;
            m_hash->addData(buffer.get(), count);
            m_size += count;
        }
        return true;
    }

    bool restart()
    {
        m_hash = std::make_unique<Sha256Hasher>();
        m_size = 0;
        m_validator.clear();
        QFile::remove(m_statePath);
        return m_file.resize(0) && m_file.seek(0);
    }

    bool append(const char* data, qint64 size)
    {
        if (m_file.write(data, size) != size)
            return false;
        m_hash->addData(data, size);
        m_size += size;
        return true;
    }

    // Remembers how the server names this version of the file, so that a later attempt can resume.
    void remember(const QByteArray& validator)
    {
        m_validator = validator;
        if (validator.isEmpty())
            return;
        // Rewritten in place: a state file cut short only costs the resume.
        QFile state;
        if (openOwn(state, m_statePath) && state.resize(0)) {
            state.write(QJsonDocument(QJsonObject{{u"owner"_s, m_download.owner},
                                                  {u"url"_s, m_download.url.toString()},
                                                  {u"validator"_s, QString::fromLatin1(validator)}})
                            .toJson(QJsonDocument::Compact));
        }
    }

    bool canResume() const { return m_size > 0 && !m_validator.isEmpty(); }
    bool isComplete() const { return m_size == m_download.size; }
    qint64 size() const { return m_size; }
    QByteArray validator() const { return m_validator; }
    QString digest() { return QString::fromLatin1(m_hash->result().toHex()); }

    // Moves the finished file to the target; a copy where the two lie on different volumes.
    bool moveTo(const QString& target)
    {
        if (!m_file.flush())
            return false;
        m_file.close();
        QFile::remove(target);
        const bool moved =
            QFile::rename(m_path, target) || (QFile::copy(m_path, target) && QFile::remove(m_path));
        QFile::remove(m_statePath);
        return moved;
    }

    void discard()
    {
        m_file.close();
        QFile::remove(m_path);
        QFile::remove(m_statePath);
    }

private:
    // The validator an earlier attempt stored for this file, or empty.
    QByteArray readState() const
    {
        QFile state;
        if (!QFileInfo::exists(m_statePath) || !openOwn(state, m_statePath))
            return {};
        const QJsonObject object = QJsonDocument::fromJson(state.readAll()).object();
        if (object.value("url"_L1).toString() != m_download.url.toString())
            return {};
        return object.value("validator"_L1).toString().toLatin1();
    }

    const ResumableDownload& m_download;
    const QString m_folder;
    const QString m_path;
    const QString m_statePath;
    QFile m_file{};
    std::unique_ptr<Sha256Hasher> m_hash = std::make_unique<Sha256Hasher>();
    qint64 m_size = 0;
    QByteArray m_validator;
};

} // namespace

QString partialDownloadFolder()
{
    {
        const QMutexLocker locker(&g_folderMutex);
        if (!g_folder.isEmpty())
            return g_folder;
    }
    return QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation))
        .filePath(u"partial-downloads"_s);
}

void setPartialDownloadFolder(const QString& folder)
{
    const QMutexLocker locker(&g_folderMutex);
    g_folder = folder;
}

void prunePartialDownloads(const QString& owner, const QString& sha256)
{
    const QString path = partialDownloadFolder();
    if (!QFileInfo::exists(path) || !isUsableFolder(path))
        return;
    const QDir folder(path);
    const QDateTime weekAgo = QDateTime::currentDateTimeUtc().addSecs(-kWeekSeconds);
    // Only regular files of the installer's own names: never a link, whatever it points to.
    const auto ownFiles = [&folder] {
        QFileInfoList files = folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
        files.removeIf([](const QFileInfo& file) { return !isCacheFileName(file.fileName()) || isLink(file.filePath()); });
        return files;
    };
    for (const QFileInfo& file : ownFiles()) {
        const QString name = file.fileName();
        if (!name.endsWith(kStateSuffix))
            continue;
        const QString digest = name.chopped(kStateSuffix.size());
        QFile state(folder.filePath(name));
        const QString stateOwner =
            state.open(QIODevice::ReadOnly)
                ? QJsonDocument::fromJson(state.readAll()).object().value("owner"_L1).toString()
                : QString();
        state.close();
        if (stateOwner == owner && digest != sha256.toLower()) {
            QFile::remove(folder.filePath(digest + kPartialSuffix));
            QFile::remove(folder.filePath(name));
        }
    }
    for (const QFileInfo& file : ownFiles()) {
        if (file.lastModified().toUTC() < weekAgo)
            QFile::remove(file.filePath());
    }
}

void setResumeBackoff(std::chrono::milliseconds base)
{
    g_backoffMs.store(base.count());
}

bool downloadResumable(const ResumableDownload& download, const QString& target,
                       const ProgressCallback& progress, const ResumeNotice& notice,
                       const std::atomic_bool* cancel, QString* error)
{
    prunePartialDownloads(download.owner, download.sha256);
    const QString folder = partialDownloadFolder();
    if (isLink(folder) || isLink(QFileInfo(folder).path())) {
        setError(error, u"The download cache %1 is a link or junction; remove it and try again."_s.arg(
                            QDir::toNativeSeparators(folder)));
        return false;
    }
    // Each download has the cache entry to itself: another one of the same file (a second job,
    // another installer) waits here, then carries on from what the first left.
    QLockFile claim(QDir(folder).filePath(download.sha256.toLower() + kClaimSuffix));
    claim.setStaleLockTime(0); // only a holder that has ended gives the entry up
    bool claimed = isUsableFolder(folder);
    while (claimed && !claim.tryLock(kClaimWaitMs)) {
        if (claim.error() != QLockFile::LockFailedError)
            claimed = false;
        else if (isCancelled(cancel)) {
            setError(error, u"Download cancelled."_s);
            return false;
        }
    }
    PartialFile partial(download);
    if (!claimed || !partial.open()) {
        setError(error, u"Could not create the downloaded file."_s);
        return false;
    }
    if (partial.canResume() && notice)
        notice(partial.size(), false);

    UpdateConnection connection;
    int retriesLeft = kRetries;
    qint64 backoff = g_backoffMs.load();
    while (!partial.isComplete()) {
        if (isCancelled(cancel)) {
            setError(error, u"Download cancelled."_s);
            return false;
        }
        const bool resuming = partial.canResume();
        bool startOver = false;
        bool wrongSize = false;
        StreamedRequest request;
        if (resuming) {
            request.headers.append({"Range", "bytes=" + QByteArray::number(partial.size()) + '-'});
            request.headers.append({"If-Range", partial.validator()});
        }
        request.acceptHead = [&](const ResponseHead& head) {
            qint64 first = 0;
            qint64 last = 0;
            qint64 total = 0;
            if (resuming && head.status == 206) {
                // Only the rest of this very file is taken.
                startOver = !parseContentRange(head.contentRange, &first, &last, &total) ||
                            first != partial.size() || total != download.size || last != download.size - 1;
                return !startOver;
            }
            if (head.status == 200) {
                // No use fetching a file that cannot have the signed size.
                wrongSize = head.contentLength >= 0 && head.contentLength != download.size;
                if (wrongSize)
                    return false;
                // The whole file again: the server ignores ranges, the file has changed, or an
                // earlier try of this call dropped before the server named the file.
                if (partial.size() > 0) {
                    if (!partial.restart())
                        return false;
                    if (notice)
                        notice(0, false);
                }
                partial.remember(validatorOf(head));
                return true;
            }
            startOver = resuming; // 416 or anything else to a range: ask for the whole file
            return !startOver;
        };
        bool writeFailed = false;
        bool oversize = false;
        request.body = [&](const char* data, qint64 size) {
            oversize = partial.size() + size > download.size;
            writeFailed = !oversize && !partial.append(data, size);
            return !oversize && !writeFailed;
        };
        request.progress = [&](qint64, qint64) {
            if (progress)
                progress(partial.size(), download.size);
        };
        request.cancel = cancel;
        request.limit = download.size;

        QString failure;
        const TransferOutcome outcome = connection.get(download.url, request, &failure);
        if (outcome == TransferOutcome::HeadRefused && wrongSize) {
            partial.discard();
            setError(error, download.wrongSizeMessage);
            return false;
        }
        if (outcome == TransferOutcome::HeadRefused && startOver) {
            if (!partial.restart()) {
                setError(error, u"Could not create the downloaded file."_s);
                return false;
            }
            if (notice)
                notice(0, false);
            continue;
        }
        // A transfer that ended early without an error counts as dropped too.
        const bool dropped = outcome == TransferOutcome::Dropped ||
                             (outcome == TransferOutcome::Completed && !partial.isComplete());
        if (dropped && retriesLeft > 0 && !isCancelled(cancel)) {
            --retriesLeft;
            pause(backoff, cancel);
            backoff *= 2;
            if (notice && partial.canResume())
                notice(partial.size(), true);
            continue;
        }
        if (outcome == TransferOutcome::Completed && partial.isComplete())
            break;
        if (oversize || outcome == TransferOutcome::OverLimit) {
            partial.discard();
            setError(error, u"The download exceeded the allowed size."_s);
            return false;
        }
        if (writeFailed || outcome == TransferOutcome::HeadRefused ||
            outcome == TransferOutcome::BodyRefused) {
            setError(error, u"Could not write the downloaded file."_s);
            return false;
        }
        // An answer that ended cleanly, again and again, short of the signed size.
        setError(error, failure.isEmpty() ? download.wrongSizeMessage : failure);
        return false;
    }

    const QString digest = partial.digest();
    if (digest != download.sha256.toLower()) {
        partial.discard();
        setError(error, u"SHA-256 verification failed (expected %1, got %2)."_s.arg(download.sha256, digest));
        return false;
    }
    if (!partial.moveTo(target)) {
        setError(error, u"Could not finalize the downloaded file."_s);
        return false;
    }
    if (progress)
        progress(download.size, download.size);
    return true;
}
