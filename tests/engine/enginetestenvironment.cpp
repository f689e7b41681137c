/*
 * Provides the fixtures shared by the engine tests. EngineTestEnvironment points registry
 * emulation, program folders, local app data, the temporary folder and HOME into subfolders of one
 * temporary directory, and its destructor unsets them again. writeTree and snapshotTree convert
 * between a directory and a TreeSnapshot in which a key ending in "/" marks an empty folder and a
 * key ending in "@" a symbolic link. makeZip packs a snapshot with bsdtar. testProduct,
 * bytesReadSoFar and leftoverSiblings give tests a product for a package, a read counter and the
 * entries left beside an install folder.
 */
#include "tests/engine/enginetestenvironment.h"

#include "transport/filedigest.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <filesystem>

using namespace Qt::Literals::StringLiterals;

namespace {

// Every variable the destructor unsets. HOME is left out because it is restored from m_home
// instead. The other variables' previous values are not restored.
constexpr const char* kRedirectedVariables[] = {"ORVANE_REGISTRY_DIR", "ORVANE_REGISTRY_MACHINE_DIR",
                                                "ProgramFiles",        "ProgramW6432",
                                                "ProgramFiles(x86)",   "ProgramData",
                                                "LOCALAPPDATA",        "TMPDIR"};

} // namespace

EngineTestEnvironment::EngineTestEnvironment()
{
    // Without a scratch folder, no environment variable is changed.
    if (!m_dir.isValid())
        return;
    // Creates the subfolder before exporting it, so code under test finds an existing folder. The
    // path is encoded with the local file-name encoding.
    const auto point = [this](const char* name, const QString& relative) {
        QDir().mkpath(path(relative));
        qputenv(name, QFile::encodeName(path(relative)));
    };
    point("ORVANE_REGISTRY_DIR", u"registry"_s);
    point("ORVANE_REGISTRY_MACHINE_DIR", u"registry-machine"_s);
    point("ProgramFiles", u"Program Files"_s);
    point("ProgramData", u"ProgramData"_s);
    point("LOCALAPPDATA", u"LocalAppData"_s);
    point("TMPDIR", u"tmp"_s);
    // The per-user cache (partial downloads) and Qt's test-mode folders live below the home folder.
    m_home = qgetenv("HOME");
    point("HOME", u"home"_s);
    // Removed, so only ProgramFiles, which now points into the scratch folder, remains to be
    // found.
    qunsetenv("ProgramW6432");
    qunsetenv("ProgramFiles(x86)");
}

EngineTestEnvironment::~EngineTestEnvironment()
{
    for (const char* name : kRedirectedVariables)
        qunsetenv(name);
    qputenv("HOME", m_home);
}

QString EngineTestEnvironment::path(const QString& relative) const
{
    return QDir(m_dir.path()).filePath(relative);
}

bool writeTree(const QString& directory, const TreeSnapshot& files)
{
    // QMap iterates in key order. The first failure returns false and leaves whatever was already
    // written.
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString target = QDir(directory).filePath(it.key());
        if (it.key().endsWith(u'/')) {
            if (!QDir().mkpath(target))
                return false;
            continue;
        }
        // The parent folders are created first, so keys may name deep paths without listing each
        // folder.
        if (!QDir().mkpath(QFileInfo(target).path()))
            return false;
        // The '@' marker is dropped from the link's own name, and the entry's content becomes the
        // link target. For example, "a/b@" with content "x" makes link a/b pointing to x.
        if (it.key().endsWith(u'@')) {
            std::error_code error;
            std::filesystem::create_symlink(it.value().toStdString(),
                                            QFile::encodeName(target.chopped(1)).toStdString(), error);
            if (error)
                return false;
            continue;
        }
        QFile file(target);
        if (!file.open(QIODevice::WriteOnly) || file.write(it.value()) != it.value().size())
            return false;
    }
    return true;
}

TreeSnapshot snapshotTree(const QString& directory)
{
    TreeSnapshot snapshot;
    const QDir base(directory);
    // System lists dangling links too.
    QDirIterator it(directory, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = base.relativeFilePath(path);
        // Links are checked before isDir, because QFileInfo follows links and a link to a folder
        // would otherwise be recorded as a folder. If the link cannot be read, read_symlink
        // returns an empty path and the recorded content is empty.
        if (it.fileInfo().isSymLink()) {
            std::error_code error;
            const auto target = std::filesystem::read_symlink(QFile::encodeName(path).toStdString(), error);
            snapshot.insert(relative + u'@', QByteArray::fromStdString(target.string()));
            continue;
        }
        if (it.fileInfo().isDir()) {
            // Only empty folders are recorded; a non-empty folder is implied by the paths of its
            // files.
            if (QDir(path).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
                snapshot.insert(relative + u'/', QByteArray());
            continue;
        }
        QFile file(path);
        // A file that cannot be opened is still listed, with placeholder content, so the
        // comparison shows it.
        snapshot.insert(relative,
                        file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArrayLiteral("<unreadable>"));
    }
    return snapshot;
}

bool makeZip(const QString& zipPath, const TreeSnapshot& files)
{
    QTemporaryDir tree;
    if (!tree.isValid() || !writeTree(tree.path(), files))
        return false;
    // With -a, bsdtar picks the archive format from zipPath's suffix. -C makes the listed names
    // relative to the tree folder.
    QStringList arguments{u"-a"_s, u"-cf"_s, zipPath, u"-C"_s, tree.path()};
    // The top-level entries, hidden ones included, are passed by name so that archive paths begin
    // at the tree's own names.
    for (const QString& name :
         QDir(tree.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        arguments.append(name);
    QProcess bsdtar;
    bsdtar.start(u"bsdtar"_s, arguments);
    // Fails on a 60-second timeout, on a crash or on a non-zero exit code.
    return bsdtar.waitForFinished(60000) && bsdtar.exitStatus() == QProcess::NormalExit &&
           bsdtar.exitCode() == 0;
}

QString fileSha256(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? sha256Hex(file) : QString();
}

Product testProduct(const QString& id, const QString& packagePath, const QString& executable,
                    const QString& kind)
{
    Product product;
    product.id = id;
    product.name = u"Orvane Test "_s + id;
    product.tagline = u"Test product"_s;
    product.version = u"1.2.3"_s;
    product.package = packagePath;
    // Digest and size are read when the product is built, so the package must already exist. For a
    // missing file the digest is empty and the size 0.
    product.sha256 = fileSha256(packagePath);
    product.size = QFileInfo(packagePath).size();
    product.installFolder = id;
    product.executable = executable;
    product.kind = kind;
    return product;
}

qint64 bytesReadSoFar()
{
    QFile io(u"/proc/self/io"_s);
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

QStringList leftoverSiblings(const QString& installDirectory)
{
    // Compared as text: a folder name may hold characters that a name pattern would interpret.
    const QFileInfo info(installDirectory);
    // For example, "/x/Apps/Encoder" gives the prefix "Encoder.orvane-", searched in "/x/Apps". A
    // path ending in a separator has an empty file name, so the prefix would be ".orvane-" alone.
    const QString prefix = info.fileName() + u".orvane-"_s;
    QStringList result;
    for (const QString& name :
         QDir(info.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (name.startsWith(prefix))
            result.append(name);
    }
    return result;
}
