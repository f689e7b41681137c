/*
 * Reads and writes whole files with Qt: a read fills the caller's array, and a write goes through
 * QSaveFile so that the target is replaced only when commit succeeds; each failure goes to fail()
 * with a sentence that names native(path).
 */
#include "tools/orvane-publish/wholefiles.h"

#include "tools/orvane-publish/failure.h"

#include <QFile>
#include <QSaveFile>

using namespace Qt::Literals::StringLiterals;

namespace {

bool commit(QSaveFile& file, const QByteArray& bytes, bool ownerOnly)
{
    // Each step runs only if the one before it succeeded, and the owner-only mode is set before
    // any byte is written. If any step fails before commit, the QSaveFile is destroyed uncommitted
    // and the old file stays as it was.
    return file.open(QIODevice::WriteOnly) &&
           (!ownerOnly || file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) &&
           file.write(bytes) == bytes.size() && file.commit();
}

} // namespace

bool readFile(const QString& path, QByteArray* contents, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(error, u"Could not read %1."_s.arg(native(path)));
    *contents = file.readAll();
    return true;
}

bool saveFile(const QString& path, const QByteArray& bytes, QString* error, bool ownerOnly)
{
    QSaveFile file(path);
    if (!commit(file, bytes, ownerOnly))
        return fail(error, u"Could not write %1."_s.arg(native(path)));
    return true;
}

// Same as saveFile without ownerOnly, except for the message. errorString() is read while the
// failed QSaveFile is still in scope, so it still holds the reason for the failure.
bool saveReleaseFile(const QString& path, const QByteArray& bytes, QString* error)
{
    QSaveFile file(path);
    if (!commit(file, bytes, false))
        return fail(error, u"Could not write %1: %2."_s.arg(native(path), file.errorString()));
    return true;
}
