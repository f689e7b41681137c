#include "transport/updateendpoint.h"

#include "buildconfig.h"

#include <QUrl>

using namespace Qt::Literals::StringLiterals;

namespace {

QString updateHost()
{
    return QString::fromUtf8(kUpdateHost);
}

QString pathPrefix()
{
    return QString::fromUtf8(kUpdatePathPrefix);
}

// A server resolves "." and ".." (also when percent-encoded, or written with backslashes on
// some hosts), so a path that only starts with the prefix could still leave it.
bool hasDotSegment(const QString& decodedPath)
{
    for (const QStringView segment : QStringView(decodedPath).tokenize(u'/')) {
        for (const QStringView part : segment.tokenize(u'\\')) {
            if (part == u"."_s || part == u".."_s)
                return true;
        }
    }
    return false;
}

} // namespace

QString defaultManifestUrl()
{
    return u"https://"_s + updateHost() + pathPrefix() + u"windows-x64/manifest.json"_s;
}

bool isAllowedUpdateUrl(const QUrl& url, QString* error)
{
    return isAllowedUpdateUrlOn(url, updateHost(), error);
}

bool isAllowedUpdateUrlOn(const QUrl& url, const QString& host, QString* error)
{
    const QString path = url.path(QUrl::FullyDecoded);
    const bool allowed = url.isValid() && url.scheme() == u"https"_s &&
                         url.host(QUrl::FullyDecoded).compare(host, Qt::CaseInsensitive) == 0 &&
                         (url.port() == -1 || url.port() == 443) && url.userInfo().isEmpty() &&
                         path.startsWith(pathPrefix(), Qt::CaseSensitive) && !hasDotSegment(path);
    if (!allowed && error) {
        *error = u"Update URLs must use HTTPS under %1%2"_s.arg(host, pathPrefix());
    }
    return allowed;
}

QNetworkRequest makeUpdateRequest(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QString(u"Orvane-Suite-Installer/"_s + QString::fromUtf8(kApplicationVersion)));
    // The bytes verified must be the bytes sent: no compression for the network stack to undo.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setTransferTimeout(kUpdateTransferTimeoutMs);
    return request;
}
