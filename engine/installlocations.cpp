/*
 * Works out where each product is installed and reads what is installed there. Paths come from
 * environment variables, standard locations and the JSON install record inside the installation.
 * Paths are held with forward slashes and cleaned, so joins and comparisons behave the same on
 * every build platform. installDirectory picks one of three places: the OBS plug-in folder, the
 * ProgramFiles folder or the given root. installedVersion and installedPackageSha256 then read
 * that directory's record. No function here keeps state between calls.
 */
#include "engine/installlocations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

using namespace Qt::Literals::StringLiterals;

namespace {

const auto kVersionFileName = "VERSION.txt"_L1;

// Paths from the environment and the catalog are Windows paths; they are held with forward
// slashes whatever the build platform.
QString withForwardSlashes(const QString& path)
{
    QString result = path;
    result.replace(u'\\', u'/');
    return result;
}

// Absolute (a drive prefix counts as absolute everywhere), cleaned, forward slashes.
QString normalisedAbsolutePath(const QString& path)
{
    const QString slashed = withForwardSlashes(path);
    if (slashed.isEmpty())
        return QString();
    // A drive-prefixed path such as C:/x counts as absolute even on a non-Windows build, where
    // QDir::isAbsolutePath rejects it; joining it to the current folder would bury it below that
    // folder.
    if (QDir::isAbsolutePath(slashed) || hasDriveLetter(slashed))
        return QDir::cleanPath(slashed);
    // A relative path is resolved against the process's current folder, so "a/../b" from /home/u
    // becomes /home/u/b.
    return QDir::cleanPath(QDir::current().absoluteFilePath(slashed));
}

QJsonObject readInstallRecord(const QString& installDirectory)
{
    QFile file(QDir(installDirectory).filePath(kInstallRecordFileName));
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    // A missing file, bad JSON or a top-level array all give an empty object, so every lookup then
    // yields an empty string.
    return QJsonDocument::fromJson(file.readAll()).object();
}

QString stringValue(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    // A value of another JSON type, such as a numeric version, reads as empty, so callers fall
    // back as if it were absent.
    return value.isString() ? value.toString() : QString();
}

} // namespace

QString defaultInstallRoot()
{
    const QString localAppData = qEnvironmentVariable("LOCALAPPDATA");
    if (!localAppData.isEmpty())
        return QDir(withForwardSlashes(localAppData)).filePath(u"Orvane Suite"_s);
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
        .filePath(u"Orvane Suite"_s);
}

QString obsPluginFolder()
{
    QString programData = withForwardSlashes(qEnvironmentVariable("ProgramData"));
    if (programData.isEmpty())
        programData = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (programData.isEmpty())
        return QString();
    return QDir::cleanPath(QDir(programData).filePath(u"obs-studio/plugins"_s));
}

QString systemWideAppsFolder()
{
    const QString programFiles = withForwardSlashes(qEnvironmentVariable("ProgramFiles"));
    if (programFiles.isEmpty())
        return QString();
    return QDir::cleanPath(QDir(programFiles).filePath(u"Orvane Suite"_s));
}

QString installDirectory(const Product& product, const QString& installRoot, bool systemWide)
{
    // An installFolder that leaves its root would point the install swap, and later the
    // uninstaller's deletion, at a directory that is not the product's own.
    if (!isContainedRelativePath(product.installFolder))
        return QString();

    // The installRoot and systemWide arguments are ignored for plug-ins.
    if (product.kind == "obs-plugin"_L1) {
        const QString plugins = obsPluginFolder();
        return plugins.isEmpty() ? QString() : QDir::cleanPath(QDir(plugins).filePath(product.installFolder));
    }
    if (systemWide) {
        const QString apps = systemWideAppsFolder();
        return apps.isEmpty() ? QString() : QDir::cleanPath(QDir(apps).filePath(product.installFolder));
    }
    if (installRoot.isEmpty())
        return QString();
    // Cleaned so that "app/" names the folder "app" itself, never what a link of that name points to.
    return QDir::cleanPath(QDir(withForwardSlashes(installRoot)).filePath(product.installFolder));
}

QString installedVersion(const Product& product, const QString& installDirectory)
{
    // An executable path that could leave the directory counts as not installed rather than being
    // probed.
    if (installDirectory.isEmpty() || !isContainedRelativePath(product.executable))
        return QString();
    const QDir dir(installDirectory);
    if (!QFileInfo(dir.filePath(product.executable)).isFile())
        return QString();

    // The order is: record version first, then non-blank VERSION.txt text, then "Unknown version".
    // So only a missing executable yields an empty result.
    const QString recorded = stringValue(readInstallRecord(installDirectory), "version"_L1);
    if (!recorded.isEmpty())
        return recorded;

    // A blank VERSION.txt gives no version; it must not make an installed product read as
    // not installed.
    QFile versionFile(dir.filePath(kVersionFileName));
    if (versionFile.open(QIODevice::ReadOnly)) {
        const QString text = QString::fromUtf8(versionFile.readAll()).trimmed();
        if (!text.isEmpty())
            return text;
    }
    return u"Unknown version"_s;
}

QString installedPackageSha256(const QString& installDirectory)
{
    if (installDirectory.isEmpty())
        return QString();
    // Lower-cased so the digest compares equal whatever hex case the record was written in.
    return stringValue(readInstallRecord(installDirectory), "sha256"_L1).toLower();
}

bool isInsideProgramFiles(const QString& path)
{
    const QString candidate = normalisedAbsolutePath(path);
    if (candidate.isEmpty())
        return false;
    // The 64-bit and 32-bit Program Files folders can differ, so each is checked; unset variables
    // are skipped.
    for (const char* name : {"ProgramFiles", "ProgramW6432", "ProgramFiles(x86)"}) {
        const QString base = normalisedAbsolutePath(qEnvironmentVariable(name));
        if (base.isEmpty())
            continue;
        if (candidate.compare(base, Qt::CaseInsensitive) == 0)
            return true;
        // The trailing slash keeps C:/Program Files Extra from matching C:/Program Files as a
        // prefix.
        const QString prefix = base.endsWith(u'/') ? base : base + u'/';
        if (candidate.startsWith(prefix, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

QString archiveFolder(const QString& installDirectory, const QString& productId)
{
    // The archive folder sits in the install directory's parent: R/App with id x gives
    // R/.orvane-archives/x.
    return QDir(QFileInfo(installDirectory).path()).filePath(u".orvane-archives/"_s + productId);
}
