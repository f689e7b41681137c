/*
 * Creates and removes a product's Start Menu shortcut inside the suite folder. programsFolder
 * picks the per-user Programs location or, for all users, one under ProgramData.
 * createStartMenuShortcut uses the all-users folder for installs inside Program Files and
 * describes the shortcut. The platform then returns either a program to run or the file text to
 * save. Every failure here is ignored.
 */
#include "engine/startmenushortcuts.h"

#include "engine/installlocations.h"
#include "platform/shortcut.h"
#include "platform/widestrings.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

using namespace Qt::Literals::StringLiterals;

namespace {

const auto kSuiteFolder = u"Orvane Suite"_s;

QString programsFolder(bool allUsers)
{
    if (!allUsers)
        return QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    // Without ProgramData there is no all-users folder, so callers get an empty path and fall back
    // or skip.
    const QString programData = qEnvironmentVariable("ProgramData");
    if (programData.isEmpty())
        return {};
    return QDir(QDir::fromNativeSeparators(programData)).filePath(u"Microsoft/Windows/Start Menu/Programs"_s);
}

QString shortcutPathIn(const QString& programs, const Product& product)
{
    const QString fileName = QString::fromStdWString(shortcutFileName(product.name.toStdWString()));
    return QDir(programs).filePath(kSuiteFolder + u'/' + fileName);
}

void runAndWait(const ShortcutAction& action)
{
    QProcess process;
    process.start(QString::fromStdWString(action.program), toStringList(action.arguments));
    // Waits with no timeout, and the exit status is not looked at.
    process.waitForFinished(-1);
}

void saveText(const QString& path, const QString& text)
{
    // QSaveFile writes to a temporary file and replaces the shortcut only on commit, so a failed
    // write leaves any existing shortcut as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(text.toUtf8());
    file.commit();
}

} // namespace

QString startMenuShortcutPath(const Product& product, bool allUsers)
{
    const QString programs = programsFolder(allUsers);
    return programs.isEmpty() ? QString() : shortcutPathIn(programs, product);
}

void createStartMenuShortcut(const Product& product, const QString& installDirectory)
{
    QString programs = programsFolder(false);
    // Machine-wide installations get a machine-wide entry, by the same rule as their document types.
    if (isInsideProgramFiles(installDirectory)) {
        const QString allUsers = programsFolder(true);
        if (!allUsers.isEmpty())
            programs = allUsers;
    }
    if (programs.isEmpty())
        return;
    // The mkpath result is not checked; a missing folder shows up only as a failed write.
    QDir(programs).mkpath(kSuiteFolder);

    const QString shortcutPath = shortcutPathIn(programs, product);
    ShortcutProperties properties;
    properties.shortcutPath = QDir::toNativeSeparators(shortcutPath).toStdWString();
    properties.targetPath =
        QDir::toNativeSeparators(QDir(installDirectory).filePath(product.executable)).toStdWString();
    properties.workingDirectory = QDir::toNativeSeparators(installDirectory).toStdWString();
    properties.name = product.name.toStdWString();
    properties.description = product.tagline.toStdWString();

    // An empty program means the platform produced file text instead of a command.
    const ShortcutAction action = shortcutAction(properties);
    if (!action.program.empty())
        runAndWait(action);
    else
        saveText(shortcutPath, QString::fromStdWString(action.fileText));
}

void removeStartMenuShortcuts(const Product& product)
{
    const QString perUser = programsFolder(false);
    if (perUser.isEmpty())
        return;
    QFile::remove(shortcutPathIn(perUser, product));
    // Both scopes are tried, so a shortcut made under either rule is removed.
    const QString allUsers = programsFolder(true);
    if (!allUsers.isEmpty())
        QFile::remove(shortcutPathIn(allUsers, product));
}
