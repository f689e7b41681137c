#include "tools/orvane-publish/keyscommand.h"

#include "tools/orvane-publish/keystatements.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <cstdio>

using namespace Qt::Literals::StringLiterals;

int runKeysCommand(const QStringList& arguments)
{
    QStringList positional = arguments;
    QString newRoot;
    if (const qsizetype at = positional.indexOf(u"--new-root"_s); at >= 0) {
        if (at + 1 >= positional.size())
            return 2;
        newRoot = positional.at(at + 1);
        positional.remove(at, 2);
    }
    if (positional.size() < 4)
        return 2;
    bool numeric = false;
    const qint64 version = positional.at(2).toLongLong(&numeric);
    if (!numeric)
        return 2;
    // The expiry is optional: a date-time in its place, or the default.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QDateTime expiresAt = QDateTime::fromString(positional.at(3), Qt::ISODate);
    if (expiresAt.isValid())
        positional.removeAt(3);
    else if (!QFileInfo::exists(positional.at(3)) && positional.size() >= 5)
        positional.removeAt(3); // neither a date nor a file: refused below as a date
    else
        expiresAt = now.addDays(kDefaultStatementDays);
    if (positional.size() < 4)
        return 2;
    if (expiresAt.isValid() && expiresAt > now.addDays(kDefaultStatementDays + 1))
        std::fprintf(stderr,
                     "Warning: the statement is valid for %lld days. Until it expires, an installer that has "
                     "not seen a newer statement accepts it when it is replayed; %d days or less is advised.\n",
                     static_cast<long long>(now.daysTo(expiresAt)), kDefaultStatementDays);

    QString error;
    // The first statement starts the folder.
    if (!QDir().mkpath(positional.at(0))) {
        std::fprintf(stderr, "Could not create %s.\n", QDir::toNativeSeparators(positional.at(0)).toLocal8Bit().constData());
        return 1;
    }
    if (!writeKeyStatement(positional.at(0), positional.at(1), version, expiresAt, positional.mid(3), newRoot,
                           &error)) {
        std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
