/*
 * Registers and removes the Windows file types a product owns. It writes each type's icon into the
 * installation and its keys under Software\Classes. The hive is chosen by whether the install
 * directory lies inside Program Files; registering and unregistering apply the same rule, so both
 * must be given the same directory. Registering writes all icons before any key, and tells the
 * shell about the change only after every type is written. Unregistering removes only entries that
 * still name the type. The two registry helpers at the end convert between QString and the wide
 * strings the registry calls take.
 */
#include "winshell/filetypes.h"

#include "engine/installlocations.h"
#include "winshell/fileicon.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kClassesRoot = u"Software\\Classes\\"_s;
const QString kMimeDatabase = u"MIME\\Database\\Content Type\\"_s;

// An installation under Program Files is machine-wide, so its associations go to LocalMachine; any
// other directory uses CurrentUser.
RegistryHive hiveForInstallDirectory(const QString& installDirectory)
{
    return isInsideProgramFiles(installDirectory) ? RegistryHive::LocalMachine : RegistryHive::CurrentUser;
}

// Quoting keeps a path with spaces one argument in the command line.
QString quoted(const QString& text)
{
    return u'"' + text + u'"';
}

} // namespace

// An unknown id gets an empty list, which makes registering succeed and unregistering return
// without doing anything. Two types here share one icon file.
QList<FileTypeAssociation> fileTypesForProduct(const QString& productId)
{
    if (productId == "motion-editor"_L1) {
        return {
            {u".ovmt"_s, u"OrvaneMotion.TitleGraphic"_s, u"Orvane Motion Title or Graphic"_s,
             u"application/vnd.brisqa.orvane-motion.title+json"_s,
             u":/orvane/icons/mime-orvane-motion-title-graphics.svg"_s,
             u"orvane-motion-title-graphics.ico"_s},
            {u".ovmp"_s, u"OrvaneMotion.PackedTitleGraphic"_s, u"Packed Orvane Motion Title or Graphic"_s,
             u"application/vnd.brisqa.orvane-motion.title-package"_s,
             u":/orvane/icons/mime-orvane-motion-title-graphics.svg"_s,
             u"orvane-motion-title-graphics.ico"_s},
            {u".ovmproj"_s, u"OrvaneMotion.Project"_s, u"Orvane Motion Project"_s,
             u"application/vnd.brisqa.orvane-motion.project+json"_s,
             u":/orvane/icons/mime-orvane-motion-project.svg"_s, u"orvane-motion-project.ico"_s},
        };
    }
    if (productId == "encoder"_L1) {
        return {
            {u".ove"_s, u"OrvaneEncoder.Queue"_s, u"Orvane Encoder Queue"_s,
             u"application/vnd.brisqa.orvane-encoder.queue+json"_s,
             u":/orvane/icons/mime-orvane-encoder-queue.svg"_s, u"orvane-encoder-queue.ico"_s},
        };
    }
    return {};
}

bool registerFileTypes(const Product& product, const QString& installDirectory, QString* error)
{
    const QList<FileTypeAssociation> types = fileTypesForProduct(product.id);
    if (types.isEmpty())
        return true;

    const QDir installDir(installDirectory);
    // kFileIconFolderName names the folder inside the installation; icons written here are what
    // the DefaultIcon values point at.
    const QString iconDirectory = installDir.filePath(kFileIconFolderName);
    // The icons go into a real folder of the installation: a link or file of the folder's name,
    // which only a package can have put there, is replaced rather than written through.
    const QFileInfo iconFolder(iconDirectory);
    if ((iconFolder.isSymLink() || (iconFolder.exists() && !iconFolder.isDir())) &&
        !QFile::remove(iconDirectory)) {
        if (error)
            *error = u"Could not create the file icon directory."_s;
        return false;
    }
    if (!QDir().mkpath(iconDirectory)) {
        if (error)
            *error = u"Could not create the file icon directory."_s;
        return false;
    }

    // Icons shared by several types are written once: the .ovmt and .ovmp types both use the same
    // .ico.
    QSet<QString> writtenIcons;
    for (const FileTypeAssociation& type : types) {
        if (writtenIcons.contains(type.iconFileName))
            continue;
        const QString iconPath = QDir(iconDirectory).filePath(type.iconFileName);
        // A link in the icon's place is removed before writing, in line with the folder rule
        // above.
        if (QFileInfo(iconPath).isSymLink())
            QFile::remove(iconPath);
        // The first icon that fails stops the run with its message; icons already written stay.
        if (!writeFileTypeIcon(type.iconResource, iconPath, error))
            return false;
        writtenIcons.insert(type.iconFileName);
    }

    const RegistryHive hive = hiveForInstallDirectory(installDirectory);
    const QString executablePath = installDir.filePath(product.executable);
    for (const FileTypeAssociation& type : types) {
        // Keys are written type by type; the first failure returns its message, and the keys of
        // earlier types stay in place.
        if (!registerFileType(hive, type, executablePath, QDir(iconDirectory).filePath(type.iconFileName),
                              error))
            return false;
    }

    // A single shell notice after all types, so Explorer reloads icons and handlers once.
    registry::notifyAssociationsChanged();
    return true;
}

void unregisterFileTypes(const Product& product, const QString& installDirectory)
{
    const QList<FileTypeAssociation> types = fileTypesForProduct(product.id);
    if (types.isEmpty())
        return;
    const RegistryHive hive = hiveForInstallDirectory(installDirectory);
    for (const FileTypeAssociation& type : types)
        unregisterFileType(hive, type);
    registry::notifyAssociationsChanged();
}

bool registerFileType(RegistryHive hive, const FileTypeAssociation& type, const QString& executablePath,
                      const QString& iconPath, QString* error)
{
    const QString extensionKey = kClassesRoot + type.extension;
    const QString progIdKey = kClassesRoot + type.progId;
    // The ",0" suffix selects the first icon in the file.
    const QString iconValue = quoted(QDir::toNativeSeparators(iconPath)) + u",0"_s;
    // The "%1" is left literal in the command; the shell replaces it with the opened file's path,
    // giving "C:\Apps\x.exe" "%1".
    const QString command = quoted(QDir::toNativeSeparators(executablePath)) + u' ' + quoted(u"%1"_s);

    // The chain stops at the first failing write, whose message setRegistryString has already set.
    return setRegistryString(hive, extensionKey, QString(), type.progId, error) &&
           setRegistryString(hive, extensionKey, u"Content Type"_s, type.mimeType, error) &&
           setRegistryString(hive, progIdKey, QString(), type.description, error) &&
           setRegistryString(hive, progIdKey + u"\\DefaultIcon"_s, QString(), iconValue, error) &&
           setRegistryString(hive, progIdKey + u"\\shell\\open\\command"_s, QString(), command, error) &&
           setRegistryString(hive, kClassesRoot + kMimeDatabase + type.mimeType, u"Extension"_s,
                             type.extension, error);
}

void unregisterFileType(RegistryHive hive, const FileTypeAssociation& type)
{
    // Only what still names this type is removed: another program may have taken the extension
    // over since, and keys it added below the extension keep that key alive.
    const QString extensionKey = kClassesRoot + type.extension;
    // The extension's default value holds the ProgID; only when it still names this type are its
    // values and its key removed.
    if (readRegistryString(hive, extensionKey, QString()) == type.progId) {
        registry::deleteValues(hive, extensionKey.toStdWString(), {std::wstring(), L"Content Type"});
        registry::deleteKey(hive, extensionKey.toStdWString());
    }
    const QString mimeKey = kClassesRoot + kMimeDatabase + type.mimeType;
    // The MIME entry goes only while its Extension value still names this extension.
    if (readRegistryString(hive, mimeKey, u"Extension"_s) == type.extension)
        registry::deleteTree(hive, mimeKey.toStdWString());
    // The ProgID key belongs to this type alone, so its whole tree is removed unconditionally.
    registry::deleteTree(hive, (kClassesRoot + type.progId).toStdWString());
}

bool setRegistryString(RegistryHive hive, const QString& keyPath, const QString& valueName,
                       const QString& text, QString* error)
{
    // The registry call fills failedStep only on failure; starting at CreateKey makes the message
    // name key creation unless the call reports another step.
    RegistryWriteStep failedStep = RegistryWriteStep::CreateKey;
    const RegistryStatus status = registry::createKeyAndSetString(
        hive, keyPath.toStdWString(), valueName.toStdWString(), text.toStdWString(), &failedStep);
    if (status == kRegistrySuccess)
        return true;
    if (error) {
        const QString message = failedStep == RegistryWriteStep::CreateKey
                                    ? u"Could not create registry key %1 (error %2)."_s
                                    : u"Could not write registry key %1 (error %2)."_s;
        *error = message.arg(keyPath, QString::number(status));
    }
    return false;
}

QString readRegistryString(RegistryHive hive, const QString& keyPath, const QString& valueName)
{
    std::wstring text;
    // Any failure, including a missing key or value, reads as an empty string, which never equals
    // a non-empty ProgID or extension in unregisterFileType.
    if (registry::openAndQueryString(hive, keyPath.toStdWString(), valueName.toStdWString(), &text) !=
        kRegistrySuccess)
        return QString();
    return QString::fromStdWString(text);
}
