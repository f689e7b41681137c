#include "tools/orvane-publish/channelcommands.h"

#include "tools/orvane-publish/catalogedits.h"

#include <cstdio>

using namespace Qt::Literals::StringLiterals;

namespace {

int report(bool ok, const QString& error)
{
    if (ok)
        return 0;
    std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
    return 1;
}

} // namespace

QStringList channelCommandsUsage()
{
    return {u"       orvane-publish rollout <catalog.json> <release> <percent|pause|resume|halt> <private.pem>"_s,
            u"       orvane-publish channel <release-folder> <channel> <private.pem> [<listed channel>...]"_s};
}

int runRolloutCommand(const QStringList& arguments)
{
    RolloutAction action = RolloutAction::Share;
    double percent = 0;
    if (arguments.size() != 4 || !parseRolloutAction(arguments.at(2), &action, &percent))
        return -1;
    QString error;
    return report(setCatalogRollout(arguments.at(0), arguments.at(1), action, percent, arguments.at(3), &error),
                  error);
}

int runChannelCommand(const QStringList& arguments)
{
    if (arguments.size() < 3)
        return -1;
    QString error;
    return report(moveReleaseToChannel(arguments.at(0), arguments.at(1), arguments.mid(3), arguments.at(2), &error),
                  error);
}
