/*
 * Converts between release channel names and their feed URLs, settings keys and the list offered
 * to the user. Every conversion treats an empty name like the default channel. Both resolve to
 * defaultManifestUrl, the kLatestPublishedAtKey key and no stored selection. Any other channel's
 * catalog lies under feedFolderPath() plus "<channel>/manifest.json" on the host of
 * defaultManifestUrl.
 */
#include "catalog/channels.h"

#include "catalog/trustedstate.h"
#include "transport/updateendpoint.h"

#include <QRegularExpression>
#include <QSettings>
#include <QUrl>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kFeedFolder = u"windows-x64/"_s;
const QString kCatalogName = u"manifest.json"_s;

QString feedFolderPath()
{
    return QString::fromLatin1(kUpdatePathPrefix) + kFeedFolder;
}

} // namespace

bool isChannelName(const QString& text)
{
    // \A and \z anchor the whole text, so a name followed by a newline does not match.
    static const QRegularExpression pattern(u"\\A[a-z0-9][a-z0-9-]{0,31}\\z"_s);
    return pattern.match(text).hasMatch();
}

QString defaultChannel()
{
    return QString::fromLatin1(kDefaultChannel);
}

QString channelFeedUrl(const QString& channel)
{
    if (channel.isEmpty() || channel == defaultChannel())
        return defaultManifestUrl();
    QUrl url(defaultManifestUrl());
    url.setPath(feedFolderPath() + channel + u'/' + kCatalogName);
    return url.toString();
}

QString channelOfFeedUrl(const QUrl& feed)
{
    const QString path = feed.path(QUrl::FullyDecoded);
    if (!path.startsWith(feedFolderPath()) || !path.endsWith(u'/' + kCatalogName))
        return QString();
    // Example: for the path prefix + "windows-x64/beta/manifest.json", middle is "beta/" and the
    // result is "beta". For prefix + "windows-x64/manifest.json", middle is empty. For "a/b/", the
    // name "a/b" fails isChannelName.
    const QString middle = path.mid(feedFolderPath().size(),
                                    path.size() - feedFolderPath().size() - kCatalogName.size());
    if (middle.isEmpty())
        return defaultChannel();
    const QString channel = middle.chopped(1);
    return isChannelName(channel) && middle.endsWith(u'/') ? channel : QString();
}

QUrl keyStatementFolder(const QUrl& feed)
{
    const QString channel = channelOfFeedUrl(feed);
    // Resolving "./" drops the catalog's file name and keeps its folder; "../" goes one folder
    // further up.
    if (channel.isEmpty() || channel == defaultChannel())
        return feed.resolved(QUrl(u"./"_s));
    return feed.resolved(QUrl(u"../"_s));
}

QString latestPublishedAtKey(const QString& channel)
{
    if (channel.isEmpty() || channel == defaultChannel())
        return QString::fromLatin1(kLatestPublishedAtKey);
    return u"updates/channels/%1/latestPublishedAt"_s.arg(channel);
}

QString catalogChannel(const QString& feedChannel)
{
    return feedChannel.isEmpty() ? defaultChannel() : feedChannel;
}

QString selectedChannel()
{
    const QString stored = QSettings().value(QString::fromLatin1(kSelectedChannelKey)).toString();
    return isChannelName(stored) ? stored : defaultChannel();
}

void storeSelectedChannel(const QString& channel)
{
    QSettings settings;
    if (channel.isEmpty() || channel == defaultChannel())
        settings.remove(QString::fromLatin1(kSelectedChannelKey));
    else
        settings.setValue(QString::fromLatin1(kSelectedChannelKey), channel);
}

QStringList offeredChannels(const QStringList& listed, const QString& current)
{
    QStringList channels{defaultChannel()};
    // Order is kept: the default channel first, then the listed channels, then current if it is
    // new. Invalid names and repeats are dropped.
    for (const QString& channel : listed + QStringList{current}) {
        if (isChannelName(channel) && !channels.contains(channel))
            channels.append(channel);
    }
    return channels;
}
