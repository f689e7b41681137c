#include "tools/orvane-publish/keyscommand.h"

#include "tools/orvane-publish/keystatements.h"

#include <QDateTime>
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
    if (positional.size() < 5)
        return 2;
    bool numeric = false;
    const qint64 version = positional.at(2).toLongLong(&numeric);
    if (!numeric)
        return 2;
    const QDateTime expiresAt = QDateTime::fromString(positional.at(3), Qt::ISODate);

    QString error;
    if (!writeKeyStatement(positional.at(0), positional.at(1), version, expiresAt, positional.mid(4), newRoot,
                           &error)) {
        std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
