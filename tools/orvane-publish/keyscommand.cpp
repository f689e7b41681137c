/*
 * Turns the "keys" arguments into a call to writeKeyStatement: it takes out the --new-root option,
 * reads the version and an optional expiry, warns about a long expiry, creates the folder and
 * writes the statement.
 */
#include "tools/orvane-publish/keyscommand.h"

#include "tools/orvane-publish/commandoutput.h"
#include "tools/orvane-publish/failure.h"
#include "tools/orvane-publish/keystatements.h"

#include <QDateTime>
#include <QFileInfo>

using namespace Qt::Literals::StringLiterals;

int runKeysCommand(const QStringList& arguments)
{
    QStringList positional = arguments;
    QString newRoot;
    // The option may stand anywhere; without a value after it the usage is wanted.
    if (const qsizetype at = positional.indexOf(u"--new-root"_s); at >= 0) {
        if (at + 1 >= positional.size())
            return -1;
        newRoot = positional.at(at + 1);
        positional.remove(at, 2);
    }
    if (positional.size() < 4)
        return -1;
    bool numeric = false;
    const qint64 version = positional.at(2).toLongLong(&numeric);
    if (!numeric)
        return -1;
    // The expiry is optional: a date-time in its place, or the default.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // positional holds folder, root key, version, then the expiry or the first anchor. A fourth
    // argument that is neither a date nor an existing file is taken as a bad date only when
    // anchors follow; standing alone, such as a missing anchor path, it stays an anchor and its
    // read fails later.
    QDateTime expiresAt = QDateTime::fromString(positional.at(3), Qt::ISODate);
    if (expiresAt.isValid())
        positional.removeAt(3);
    else if (!QFileInfo::exists(positional.at(3)) && positional.size() >= 5)
        positional.removeAt(3); // neither a date nor a file: refused below as a date
    else
        expiresAt = now.addDays(kDefaultStatementDays);
    if (positional.size() < 4)
        return -1;
    // The one day of slack keeps the default expiry, exactly kDefaultStatementDays ahead, from
    // warning.
    if (expiresAt.isValid() && expiresAt > now.addDays(kDefaultStatementDays + 1))
        printError(
            u"Warning: the statement is valid for %1 days. Until it expires, an installer that has not seen "
            u"a newer statement accepts it when it is replayed; %2 days or less is advised."_s
                .arg(now.daysTo(expiresAt))
                .arg(kDefaultStatementDays));

    // The first statement starts the folder.
    if (!QDir().mkpath(positional.at(0)))
        return exitCodeOf(false, u"Could not create %1."_s.arg(native(positional.at(0))));
    QString error;
    return exitCodeOf(writeKeyStatement(positional.at(0), positional.at(1), version, expiresAt,
                                        positional.mid(3), newRoot, &error),
                      error);
}
