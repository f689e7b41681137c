#pragma once

#include <QNetworkRequest>
#include <QString>

class QUrl;

// Every allowed update URL's decoded path starts with this.
inline constexpr char kUpdatePathPrefix[] = "/orvane-suite/";

// A transfer that receives nothing for this long is aborted by the network stack.
inline constexpr int kUpdateTransferTimeoutMs = 15000;

// The built-in feed location on the update host.
QString defaultManifestUrl();

// True only for https URLs on the update host (default port), without user information,
// whose decoded path lies under the update prefix.
bool isAllowedUpdateUrl(const QUrl& url, QString* error = nullptr);
// The same rule for another host, for the publisher's releases of other builds.
bool isAllowedUpdateUrlOn(const QUrl& url, const QString& host, QString* error = nullptr);

// The request every update transfer uses: our user agent, the identity encoding and the transfer
// timeout. Redirects are not followed by the network stack: the transfer follows them itself, each
// target held to this policy (and so to the same origin) before it is requested.
QNetworkRequest makeUpdateRequest(const QUrl& url);
