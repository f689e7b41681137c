/*
 * Runs the release, push and verify subcommands, each returning -1 when its arguments do not fit
 * the forms releaseCommandsUsage prints. release fills a ReleaseRequest from its options and runs
 * publishRelease, drawing a progress line on standard error while packing. push passes two folders
 * to pushRelease. verify turns the site options into a ReleaseSite and runs checkRelease, which
 * prints its findings to standard output.
 */
#include "tools/orvane-publish/releasecommands.h"

#include "tools/orvane-publish/commandoutput.h"
#include "tools/orvane-publish/pushrelease.h"
#include "tools/orvane-publish/release.h"
#include "tools/orvane-publish/releasecheck.h"
#include "tools/orvane-publish/stagingfolder.h"

#include <QElapsedTimer>
#include <QMultiHash>
#include <QSet>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The shortest gap between redraws, so frequent progress callbacks do not flood the terminal.
constexpr int kProgressIntervalMs = 200;

QString megabytes(qint64 bytes)
{
    // Converts bytes to MiB with one decimal: 1572864 bytes gives "1.5".
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1);
}

// One line on the terminal, rewritten in place; nothing at all when the output goes elsewhere.
class ProgressLine
{
public:
    // Checked once: when standard error is redirected, no progress is ever drawn.
    ProgressLine() : m_terminal(isatty(STDERR_FILENO) == 1) { m_timer.start(); }

    void update(qint64 done, qint64 total)
    {
        // Updates inside the interval are dropped, except the first one and the one with done
        // reaching total, so the final state is always drawn on a terminal.
        if (!m_terminal || (done < total && m_shown && m_timer.elapsed() < kProgressIntervalMs))
            return;
        m_timer.restart();
        m_shown = true;
        // Integer percent: 3 of 8 bytes gives 37; a zero total shows 100.
        const int percent = total > 0 ? int(done * 100 / total) : 100;
        // The leading carriage return moves back to the start of the line, so each update
        // overwrites the last.
        std::fprintf(stderr, "\rPacking: %s of %s MiB (%d%%)", qPrintable(megabytes(done)),
                     qPrintable(megabytes(total)), percent);
        std::fflush(stderr);
    }

    void finish()
    {
        // Ends the line only if something was drawn, so later output starts on a line of its own.
        if (m_shown)
            std::fprintf(stderr, "\n");
        m_shown = false;
    }

private:
    bool m_terminal;
    bool m_shown = false;
    QElapsedTimer m_timer;
};

// Positional arguments in order, and the options: each of `valueOptions` takes the argument after
// it (and may be repeated), each of `flags` stands alone.
struct Arguments
{
    QStringList positional;
    // Keeps every value of a repeated option; value() gives the most recently inserted one.
    QMultiHash<QString, QString> values;
    QSet<QString> flags;

    QString value(const QString& option) const { return values.value(option); }
};

bool parseArguments(const QStringList& arguments, const QSet<QString>& valueOptions, const QSet<QString>& flags,
                    Arguments* parsed)
{
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (valueOptions.contains(argument)) {
            // A value option given last, with nothing after it, fails the parse.
            if (i + 1 >= arguments.size())
                return false;
            parsed->values.insert(argument, arguments.at(++i));
        } else if (flags.contains(argument)) {
            parsed->flags.insert(argument);
        } else if (argument.startsWith(u"--"_s)) {
            return false;
        } else {
            parsed->positional.append(argument);
        }
    }
    return true;
}

// Shared by release and verify, which both accept these three.
const QSet<QString> kSiteOptions{u"--update-host"_s, u"--platform-folder"_s, u"--base-url"_s};

ReleaseSiteSettings siteSettings(const Arguments& arguments)
{
    ReleaseSiteSettings settings;
    // Every stored option, site option or not, is offered to takeReleaseSiteOption.
    for (auto it = arguments.values.cbegin(); it != arguments.values.cend(); ++it)
        takeReleaseSiteOption(it.key(), it.value(), &settings);
    return settings;
}

} // namespace

QStringList releaseCommandsUsage()
{
    return {
        u"       orvane-publish release <description.json> <output folder> [--previous <manifest.json>]"_s,
        u"              [--signing-key <private.pem> | --signing-key -] [--keys <key statement folder>]"_s,
        u"              [--exclude <pattern>]... [--no-default-excludes] [--carry <product id>]..."_s,
        u"              [--dry-run]"_s,
        u"              [--update-host <host>] [--platform-folder <name>] [--base-url <url>]"_s,
        u"       orvane-publish push <release folder> <destination folder>"_s,
        u"       orvane-publish verify <release folder> --anchor <anchor.json>"_s,
        u"              [--update-host <host>] [--platform-folder <name>] [--base-url <url>]"_s};
}

int runReleaseCommand(const QStringList& arguments)
{
    Arguments parsed;
    // Wrong options or any positional count other than two return -1 before any work is done.
    if (!parseArguments(arguments, kSiteOptions + QSet<QString>{u"--previous"_s, u"--signing-key"_s, u"--keys"_s, u"--exclude"_s,
                                                      u"--carry"_s},
                         {u"--no-default-excludes"_s, u"--dry-run"_s}, &parsed) ||
        parsed.positional.size() != 2)
        return -1;
    ReleaseRequest request;
    request.descriptionPath = parsed.positional.at(0);
    request.outputFolder = parsed.positional.at(1);
    request.previousCatalog = parsed.value(u"--previous"_s);
    request.site = siteSettings(parsed);
    request.signingKey = parsed.value(u"--signing-key"_s);
    request.keysFolder = parsed.value(u"--keys"_s);
    request.excludes = parsed.values.values(u"--exclude"_s);
    std::reverse(request.excludes.begin(), request.excludes.end()); // QMultiHash gives the last first
    request.defaultExcludes = !parsed.flags.contains(u"--no-default-excludes"_s);
    request.carry = parsed.values.values(u"--carry"_s);
    request.dryRun = parsed.flags.contains(u"--dry-run"_s);
    // Lines that dry-run reports go to standard output through printOutput.
    request.report = printOutput;
    removeStagingOnSignals();

    ProgressLine progress;
    // The lambda holds a reference to the local ProgressLine, so it must not be called after this
    // function returns.
    request.progress = [&progress](qint64 done, qint64 total) {
        progress.update(done, total);
    };
    QString error;
    const bool ok = publishRelease(request, &error);
    // The progress line is ended before the exit code is worked out, so anything printed
    // afterwards starts on a fresh line.
    progress.finish();
    return exitCodeOf(ok, error);
}

int runPushCommand(const QStringList& arguments)
{
    // push takes exactly two positional arguments and no options.
    if (arguments.size() != 2)
        return -1;
    QString error;
    return exitCodeOf(pushRelease(arguments.at(0), arguments.at(1), {}, &error), error);
}

int runVerifyCommand(const QStringList& arguments)
{
    Arguments parsed;
    // verify needs exactly one folder and a non-empty "--anchor".
    if (!parseArguments(arguments, kSiteOptions + QSet<QString>{u"--anchor"_s}, {}, &parsed) ||
        parsed.positional.size() != 1 || parsed.value(u"--anchor"_s).isEmpty())
        return -1;
    ReleaseSite site;
    QString error;
    // Bad site settings end the command with their error before any file is checked.
    if (!applyReleaseSiteSettings(siteSettings(parsed), &site, &error))
        return exitCodeOf(false, error);
    QString signer;
    const bool clean =
        checkRelease(parsed.positional.at(0), parsed.value(u"--anchor"_s), site, printOutput, &signer);
    // Which key signed goes to the error stream: the findings alone stay on standard output.
    if (!signer.isEmpty())
        printError(signer);
    std::fflush(stdout);
    // Standard output is flushed before returning; the result is 0 only when checkRelease reported
    // nothing.
    return clean ? 0 : kExitFailure;
}
