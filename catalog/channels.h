#pragma once

// Release channels. Each channel has its own signed catalog: the default channel ("stable") at
// the built-in feed location, so installers that know nothing of channels keep reading it, and
// every other channel in a folder of its own beside it ("windows-x64/<channel>/manifest.json").
// A catalog names its channel ("feedChannel", signed with it), so a catalog served at another
// channel's location is refused rather than moving its readers to that channel.

#include <QString>
#include <QStringList>

class QUrl;

inline constexpr char kDefaultChannel[] = "stable";

// The settings key of the channel the dashboard follows; absent means the default channel.
inline constexpr char kSelectedChannelKey[] = "updates/channel";

// A channel name: 1 to 32 lower-case letters, digits and hyphens, starting with a letter or digit.
bool isChannelName(const QString& text);

QString defaultChannel();

// The feed location of a channel; the built-in one for the default channel (and an empty name).
QString channelFeedUrl(const QString& channel);

// The channel whose location `feed` is: the default channel for the built-in location, the
// folder's name for "windows-x64/<channel>/manifest.json"; empty for any other location.
QString channelOfFeedUrl(const QUrl& feed);

// Where the key statement of a feed lies: beside the default channel's catalog for every channel,
// so one statement serves them all; beside the catalog for other locations.
QUrl keyStatementFolder(const QUrl& feed);

// The settings key of the newest catalog date trusted for a channel: "updates/latestPublishedAt"
// for the default channel (as before channels existed), "updates/channels/<channel>/latestPublishedAt"
// for the others.
QString latestPublishedAtKey(const QString& channel);

// The channel a catalog belongs to: its "feedChannel", the default channel when it names none.
QString catalogChannel(const QString& feedChannel);

// The channel chosen in the settings (the default channel when none, or an unreadable one, is stored).
QString selectedChannel();
void storeSelectedChannel(const QString& channel);

// The channels to offer: those the catalog lists, the current one always among them, the default
// channel first.
QStringList offeredChannels(const QStringList& listed, const QString& current);
