/*
 * Runs the rollout and channel subcommands. Each checks its argument count, refuses anything that
 * looks like an option, hands the arguments to the catalog edits and turns the result and error
 * text into an exit code through exitCodeOf. Malformed arguments return -1 and are left for the
 * caller.
 */
#include "tools/orvane-publish/channelcommands.h"

#include "tools/orvane-publish/catalogedits.h"
#include "tools/orvane-publish/commandoutput.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

// Neither command has options: an option is a pipeline's typo, and must not pass as a name.
bool hasOption(const QStringList& arguments)
{
    // Any argument starting with "--", in any position, counts as an option.
    return std::any_of(arguments.cbegin(), arguments.cend(),
                       [](const QString& argument) { return argument.startsWith(u"--"_s); });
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
    // Exactly four arguments: catalog, release, action and key file.
    if (arguments.size() != 4 || hasOption(arguments))
        return -1;
    // An unreadable action is reported before the catalog is opened.
    if (!parseRolloutAction(arguments.at(2), &action, &percent))
        return exitCodeOf(
            false, u"%1 is neither a share from 0 to 100 nor pause, resume or halt."_s.arg(arguments.at(2)));
    QString error;
    return exitCodeOf(
        setCatalogRollout(arguments.at(0), arguments.at(1), action, percent, arguments.at(3), &error), error);
}

int runChannelCommand(const QStringList& arguments)
{
    // The key file is the third argument, and everything after it is the list of offered channels,
    // which may be empty.
    if (arguments.size() < 3 || hasOption(arguments))
        return -1;
    QString error;
    return exitCodeOf(
        moveReleaseToChannel(arguments.at(0), arguments.at(1), arguments.mid(3), arguments.at(2), &error),
        error);
}
