/*
 * Recursively copies a directory tree, creating each target folder and copying files one at a
 * time. It stops at the first failure and leaves whatever was already copied in place.
 */
#include "tests/support/treecopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

bool copyTree(const QString& from, const QString& to)
{
    const QDir source(from);
    if (!QDir().mkpath(to))
        return false;
    // QDir::AllEntries does not include hidden entries, so hidden files and folders are not
    // copied.
    for (const QFileInfo& entry : source.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        const QString destination = QDir(to).filePath(entry.fileName());
        // QFile::copy does not overwrite, so a destination file that already exists makes the copy
        // fail.
        if (entry.isDir() ? !copyTree(entry.filePath(), destination)
                          : !QFile::copy(entry.filePath(), destination))
            return false;
    }
    return true;
}
