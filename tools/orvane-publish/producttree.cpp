/*
 * Walks a product folder recursively with std::filesystem, checking each entry as it is met and
 * appending it to a ProductTree. The first problem stops the walk with a message that names the
 * path. TreeScanner carries the tree, the error text and the exclusions through the recursion.
 * Each scanFolder call handles one folder and descends into a subfolder right after appending it,
 * which puts folders before what they hold.
 */
#include "tools/orvane-publish/producttree.h"

#include "catalog/windowsnames.h"
#include "tools/orvane-publish/failure.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <filesystem>
#include <system_error>

using namespace Qt::Literals::StringLiterals;

namespace fs = std::filesystem;

namespace {

// None gives an empty string. The scanner only calls this for a real problem.
QString nameProblemText(WindowsNameProblem problem, const QString& path)
{
    switch (problem) {
    case WindowsNameProblem::None:
        break;
    case WindowsNameProblem::Reserved:
        return u"%1 has a name that Windows reserves for a device."_s.arg(native(path));
    case WindowsNameProblem::TrailingDotOrSpace:
        return u"%1 ends in a dot or a space, which Windows drops from names."_s.arg(native(path));
    case WindowsNameProblem::ForbiddenCharacter:
        return u"%1 has a character in its name that Windows does not allow."_s.arg(native(path));
    case WindowsNameProblem::TooLong:
        return u"%1 has a name longer than Windows allows."_s.arg(native(path));
    }
    return {};
}

class TreeScanner
{
public:
    TreeScanner(ProductTree* tree, QString* error, const Excludes& excludes)
        : m_tree(tree), m_error(error), m_excludes(excludes)
    {}

    bool scanFolder(const QString& folder, const QString& relativeFolder)
    {
        std::error_code code;
        // The error_code overloads make read failures end as messages rather than exceptions.
        fs::directory_iterator it(fs::path(QFile::encodeName(folder).toStdString()), code);
        // Maps each windowsNameKey seen in this folder to the first name that gave it. Only names
        // in the same folder are compared.
        QHash<QString, QString> namesByKey;
        for (; !code && it != fs::directory_iterator(); it.increment(code)) {
            // The filename's raw bytes, before any decoding, so the UTF-8 check below can compare
            // against them.
            const QByteArray rawName = QByteArray::fromStdString(it->path().filename().native());
            const QString name = QFile::decodeName(rawName);
            const QString path = folder + u'/' + name;
            // Relative paths use "/" and start without a prefix at the top, for example "bin" and
            // then "bin/tool".
            const QString relative = relativeFolder.isEmpty() ? name : relativeFolder + u'/' + name;
            // Exclusions are tested before every check, so an excluded link or badly named entry
            // passes, and an excluded folder is not entered at all.
            if (m_excludes.matches(relative))
                continue;
            // A name that does not survive the way back is not UTF-8, and a ZIP could not name it.
            if (QFile::encodeName(name) != rawName)
                return fail(m_error, u"%1 has a name that is not valid UTF-8."_s.arg(native(path)));
            if (const WindowsNameProblem problem = windowsNameProblem(name);
                problem != WindowsNameProblem::None)
                return fail(m_error, nameProblemText(problem, path));
            const QString key = windowsNameKey(name);
            if (const auto other = namesByKey.constFind(key); other != namesByKey.constEnd())
                return fail(
                    m_error,
                    u"%1 and %2 differ only in letter case, which Windows cannot hold in one folder."_s.arg(
                        native(folder + u'/' + *other), native(path)));
            namesByKey.insert(key, name);

            std::error_code statusCode;
            // symlink_status does not follow links, so a link is seen as a link whatever it points
            // to.
            const fs::file_status status = it->symlink_status(statusCode);
            if (statusCode)
                return fail(m_error, u"Could not read %1."_s.arg(native(path)));
            if (fs::is_symlink(status))
                return fail(m_error,
                            u"%1 is a link; a package holds only files and folders."_s.arg(native(path)));
            if (fs::is_directory(status)) {
                // Appended before recursing, which places each folder ahead of its contents.
                m_tree->entries.append({relative, path, true, 0});
                if (!scanFolder(path, relative))
                    return false;
            } else if (fs::is_regular_file(status)) {
                // The size taken here is what deflateFile later requires the file to still hold.
                const qint64 size = qint64(it->file_size(statusCode));
                if (statusCode)
                    return fail(m_error, u"Could not read %1."_s.arg(native(path)));
                m_tree->entries.append({relative, path, false, size});
                m_tree->totalBytes += size;
            } else {
                return fail(m_error,
                            u"%1 is not a file or a folder; a package holds only files and folders."_s.arg(
                                native(path)));
            }
        }
        // A failed increment ends the loop with code set, and the error names the folder being
        // read.
        if (code)
            return fail(m_error, u"Could not read %1."_s.arg(native(folder)));
        return true;
    }

private:
    ProductTree* m_tree;
    QString* m_error;
    const Excludes& m_excludes;
};

} // namespace

bool scanProductTree(const QString& folder, ProductTree* tree, QString* error, const Excludes& excludes)
{
    *tree = {};
    const QFileInfo info(folder);
    if (!info.isDir())
        return fail(error, u"The product folder %1 does not exist."_s.arg(native(folder)));
    TreeScanner scanner(tree, error, excludes);
    // Source paths are built on the cleaned absolute path, while relative paths start empty.
    return scanner.scanFolder(QDir::cleanPath(info.absoluteFilePath()), QString());
}

QString packageEntryName(const QString& packageRoot, const QString& relativePath)
{
    // For example, root "App" and "bin/tool" give "App/bin/tool"; an empty root gives "bin/tool".
    return packageRoot.isEmpty() ? relativePath : packageRoot + u'/' + relativePath;
}
