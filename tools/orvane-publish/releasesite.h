#pragma once

// Where a release is served and where installers look for it: the update host, the platform
// folder under "/orvane-suite/" and the base URL the release folder is copied to. The defaults
// are the installer's own build settings; a release for another host or platform sets them in
// its description or on the command line. Installers accept only locations under
// "https://<their update host>/orvane-suite/", so the base URL must lie there.

#include <QString>
#include <QUrl>

struct ReleaseSite
{
    ReleaseSite();

    QString updateHost;     // the installer's built-in host unless set
    QString platformFolder; // "windows-x64" unless set
    QUrl baseUrl;           // "https://<updateHost>/orvane-suite/" unless set

    // "<platform>/manifest.json", relative to the release folder.
    QString catalogPath() const;
    // "<platform>/packages" and "<platform>/installer".
    QString packageFolder() const;
    QString installerFolder() const;
    QUrl feedUrl() const;
    // The installers' rule for every location, applied with this site's host.
    bool allows(const QUrl& url, QString* error = nullptr) const;
    // Where the file a catalog `url` names (absolute, or relative to the catalog) lies in a
    // release folder `root`; empty when the URL is not inside the folder.
    QString filePath(const QString& root, const QString& url) const;
};

// The settings given: each non-empty text replaces the site's value; the host also moves a base
// URL that was not given. Checks the result: a plain host, a plain folder name, and a base URL the
// installers' rule allows.
struct ReleaseSiteSettings
{
    QString updateHost;
    QString platformFolder;
    QString baseUrl;
};
bool applyReleaseSiteSettings(const ReleaseSiteSettings& settings, ReleaseSite* site, QString* error = nullptr);

// The command-line options "--update-host", "--platform-folder" and "--base-url": takes the
// value of `option` into `settings` when it is one of them.
bool takeReleaseSiteOption(const QString& option, const QString& value, ReleaseSiteSettings* settings);
