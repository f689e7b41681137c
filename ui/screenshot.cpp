/*
 * Checks whether a screenshot can be written to a path and saves an image there as PNG. A save
 * first runs the path check, then records which parent folders are missing. It encodes the PNG in
 * memory, creates those folders, and writes the file atomically. On any failure it removes the
 * folders it made. Messages are translated under the "Screenshot" context, because these free
 * functions have no QObject of their own.
 */
#include "ui/screenshot.h"

#include "ui/directorychooser.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QSaveFile>
#include <QWidget>

namespace {

// Gives the free functions a fixed translation context.
QString tr(const char* text)
{
    return QCoreApplication::translate("Screenshot", text);
}

QString cannotWrite(const QString& path)
{
    return tr("The screenshot cannot be written to %1.").arg(QDir::toNativeSeparators(path));
}

// The nearest folder of the path that exists, or an empty text when something other than a folder
// stands in its way.
QString nearestExistingFolder(const QString& path)
{
    // The existing ancestor of the file's folder, which must itself be a folder; a file in that
    // place yields an empty result.
    const QString found = nearestExistingPath(QFileInfo(path).absolutePath());
    return QFileInfo(found).isDir() ? found : QString();
}

} // namespace

QString screenshotPathProblem(const QString& path)
{
    const QFileInfo file(path);
    // QDir::separator() is a backslash on Windows, so both "C:/x/" and "C:\x\" are refused there;
    // an empty path gets the folder message too.
    if (path.isEmpty() || path.endsWith(u'/') || path.endsWith(QDir::separator()) || file.isDir())
        return tr("The screenshot path %1 is a folder; give the path of a PNG file.")
            .arg(QDir::toNativeSeparators(path));
    if (file.exists() && (!file.isFile() || !file.isWritable()))
        return cannotWrite(path);
    const QString folder = nearestExistingFolder(file.absoluteFilePath());
    const QFileInfo folderInfo(folder);
    // On a folder, executable means it can be entered, which creating subfolders and the file
    // needs as much as write permission.
    if (folder.isEmpty() || !folderInfo.isWritable() || !folderInfo.isExecutable())
        return cannotWrite(path);
    return QString();
}

bool saveWidgetScreenshot(QWidget& widget, const QString& path, QString* error)
{
    return saveScreenshot(widget.grab().toImage(), path, error);
}

bool saveScreenshot(const QImage& image, const QString& path, QString* error)
{
    const QString problem = screenshotPathProblem(path);
    if (!problem.isEmpty()) {
        if (error)
            *error = problem;
        return false;
    }
    const QFileInfo file(path);
    // The folders this save makes, outermost first, so that a failure takes them away again.
    QStringList made;
    // With /a existing and a target of /a/b/c/s.png, made becomes [/a/b, /a/b/c].
    for (QString folder = file.absolutePath(); !QFileInfo::exists(folder);
         folder = QFileInfo(folder).absolutePath())
        made.prepend(folder);
    QByteArray png;
    QBuffer buffer(&png);
    // The image is encoded before any folder is created, so an encoding failure leaves the disk
    // untouched.
    bool saved =
        buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG") && QDir().mkpath(file.absolutePath());
    if (saved) {
        QSaveFile target(file.absoluteFilePath());
        // QSaveFile replaces the target only on commit, so a failed write keeps any earlier file
        // whole.
        saved = target.open(QIODevice::WriteOnly) && target.write(png) == png.size() && target.commit();
    }
    if (!saved) {
        // Innermost first: rmdir removes only empty folders, so a parent can go only after its
        // child.
        for (auto folder = made.crbegin(); folder != made.crend(); ++folder)
            QDir().rmdir(*folder);
        if (error)
            *error = cannotWrite(path);
    }
    return saved;
}
