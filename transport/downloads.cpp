#include "transport/downloads.h"

#include "transport/updateendpoint.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QUrl>

using namespace Qt::Literals::StringLiterals;

namespace {

// How much the network stack may hold for a reply before it stops reading the socket: memory
// stays bounded whatever the download size. The file download reads with a buffer of the same
// size, so one read empties the reply; every read that finds the reply empty costs a round trip
// to the network thread, and a larger window only adds memory traffic without speeding it up.
constexpr qint64 kReplyBufferSize = 1024 * 1024;

void setError(QString* error, const QString& message)
{
    if (error) {
        *error = message;
    }
}

// Runs the event loop until the reply has finished, unless it already has.
void waitForFinished(QNetworkReply* reply)
{
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) {
        loop.exec();
    }
}

} // namespace

bool downloadToMemory(const QUrl& url, qint64 limit, QByteArray* out, QString* error)
{
    if (!out) {
        return false;
    }
    QString policyError;
    if (!isAllowedUpdateUrl(url, &policyError)) {
        setError(error, policyError);
        return false;
    }

    // No read buffer limit here: the documents are small and the transfer is aborted once past
    // the limit, while a limited buffer has been seen to stall a transfer until its timeout.
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(makeUpdateRequest(url));
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, out, limit] {
        out->append(reply->readAll());
        if (out->size() > limit) {
            reply->abort();
        }
    });
    waitForFinished(reply);
    if (reply->isOpen()) { // an aborted reply is closed and holds nothing more
        out->append(reply->readAll());
    }

    bool ok = true;
    if (out->size() > limit) {
        setError(error, u"The update response exceeded the size limit."_s);
        ok = false;
    } else if (reply->error() != QNetworkReply::NoError) {
        setError(error, u"Secure download failed: %1"_s.arg(reply->errorString()));
        ok = false;
    }
    reply->deleteLater();
    return ok;
}

bool downloadToFile(const QUrl& url, const QString& path, qint64 limit, const ProgressCallback& progress,
                    const std::atomic_bool* cancel, QString* error)
{
    QString policyError;
    if (!isAllowedUpdateUrl(url, &policyError)) {
        setError(error, policyError);
        return false;
    }

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        setError(error, u"Could not create the downloaded file."_s);
        return false;
    }

    const auto cancelled = [cancel] {
        return cancel && cancel->load();
    };

    // HTTP/2 in the network stack acknowledges data as it arrives rather than as it is read, so
    // the read buffer limit does not hold back the server: a large file piles up in memory
    // whenever the disk or this thread is slower than the network. HTTP/1.1 keeps it bounded.
    QNetworkRequest request = makeUpdateRequest(url);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);

    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(request);
    reply->setReadBufferSize(kReplyBufferSize);

    qint64 received = 0;
    // One buffer for the whole transfer; a write failure is remembered by the save file and
    // surfaces when it is committed. A short read means the reply is empty.
    QByteArray chunk(kReplyBufferSize, Qt::Uninitialized);
    const auto drain = [&] {
        qint64 count = 0;
        do {
            count = reply->isOpen() ? reply->read(chunk.data(), chunk.size()) : 0;
            if (count > 0) {
                received += count;
                file.write(chunk.constData(), count);
            }
        } while (count == chunk.size());
    };

    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        drain();
        if (received > limit || cancelled()) {
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [&](qint64 bytesReceived, qint64 bytesTotal) {
                         if (progress) {
                             progress(bytesReceived, bytesTotal);
                         }
                         if (bytesReceived > limit || cancelled()) {
                             reply->abort();
                         }
                     });
    waitForFinished(reply);
    drain();

    const bool wasCancelled = cancelled();
    const bool failed = reply->error() != QNetworkReply::NoError;
    const QString replyError = reply->errorString();
    reply->disconnect();
    reply->deleteLater();

    if (wasCancelled || received > limit || failed) {
        file.cancelWriting();
        if (wasCancelled) {
            setError(error, u"Download cancelled."_s);
        } else if (received > limit) {
            setError(error, u"The download exceeded the allowed size."_s);
        } else {
            setError(error, u"Secure download failed: %1"_s.arg(replyError));
        }
        return false;
    }
    if (!file.commit()) {
        setError(error, u"Could not finalize the downloaded file."_s);
        return false;
    }
    return true;
}
