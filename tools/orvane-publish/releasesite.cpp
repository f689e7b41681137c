/*
 * Holds where a release is served and derives its paths from that. ReleaseSite starts with the
 * built-in host, the "windows-x64" folder and a base URL under the host. Its path helpers build on
 * platformFolder and baseUrl. applyReleaseSiteSettings overrides those values in order: host, then
 * folder, then base URL, so an explicit base URL wins over the one derived from the host. It then
 * checks the feed URL against the installers' rule.
 */
#include "tools/orvane-publish/releasesite.h"

#include "buildconfig.h"
#include "catalog/pathrules.h"
#include "tools/orvane-publish/failure.h"
#include "transport/updateendpoint.h"

#include <QDir>

using namespace Qt::Literals::StringLiterals;

namespace {

QUrl defaultBase(const QString& host)
{
    return QUrl(u"https://"_s + host + QString::fromLatin1(kUpdatePathPrefix));
}

} // namespace

ReleaseSite::ReleaseSite()
    : updateHost(QString::fromUtf8(kUpdateHost)), platformFolder(u"windows-x64"_s), baseUrl(defaultBase(updateHost))
{}

QString ReleaseSite::catalogPath() const
{
    return platformFolder + u"/manifest.json"_s;
}

QString ReleaseSite::packageFolder() const
{
    return platformFolder + u"/packages"_s;
}

QString ReleaseSite::installerFolder() const
{
    return platformFolder + u"/installer"_s;
}

QUrl ReleaseSite::feedUrl() const
{
    return baseUrl.resolved(QUrl(catalogPath()));
}

bool ReleaseSite::allows(const QUrl& url, QString* error) const
{
    return isAllowedUpdateUrlOn(url, updateHost, error);
}

QString ReleaseSite::filePath(const QString& root, const QString& url) const
{
    const QString baseText = baseUrl.toString();
    const QString absolute = feedUrl().resolved(QUrl(url)).toString();
    if (!absolute.startsWith(baseText))
        return {};
    const QString relative = QUrl::fromPercentEncoding(absolute.mid(baseText.size()).toUtf8());
    return isContainedRelativePath(relative) ? QDir(root).filePath(relative) : QString();
}

bool applyReleaseSiteSettings(const ReleaseSiteSettings& settings, ReleaseSite* site, QString* error)
{
    if (!settings.updateHost.isEmpty()) {
        // The host must parse back as itself in lower case, with no user info and no port; for
        // instance, a value with ":8443" or "user@" fails.
        const QUrl probe(u"https://"_s + settings.updateHost + u'/');
        if (!probe.isValid() || probe.host() != settings.updateHost.toLower() || !probe.userInfo().isEmpty() ||
            probe.port() != -1)
            return fail(error, u"The update host \"%1\" is not a host name."_s.arg(settings.updateHost));
        site->updateHost = settings.updateHost;
        site->baseUrl = defaultBase(site->updateHost);
    }
    if (!settings.platformFolder.isEmpty()) {
        if (!isPlainName(settings.platformFolder))
            return fail(error, u"The platform folder \"%1\" is not a plain folder name."_s.arg(
                                   settings.platformFolder));
        site->platformFolder = settings.platformFolder;
    }
    if (!settings.baseUrl.isEmpty())
        site->baseUrl = QUrl(settings.baseUrl.endsWith(u'/') ? settings.baseUrl : settings.baseUrl + u'/');
    QString policy;
    // Runs even when nothing was set, so the built-in defaults are checked too.
    if (!site->allows(site->feedUrl(), &policy))
        return fail(error, u"The release's base URL %1 is refused: %2; a release for installers built with "
                           u"another update host sets \"updateHost\" or --update-host."_s
                               .arg(site->baseUrl.toString(), policy));
    return true;
}

// Returns false for any other option, so the caller can handle it elsewhere.
bool takeReleaseSiteOption(const QString& option, const QString& value, ReleaseSiteSettings* settings)
{
    if (option == u"--update-host"_s)
        settings->updateHost = value;
    else if (option == u"--platform-folder"_s)
        settings->platformFolder = value;
    else if (option == u"--base-url"_s)
        settings->baseUrl = value;
    else
        return false;
    return true;
}
