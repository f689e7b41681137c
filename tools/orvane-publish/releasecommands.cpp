#include "tools/orvane-publish/releasecommands.h"

#include "tools/orvane-publish/release.h"
#include "tools/orvane-publish/releasecheck.h"

#include <QElapsedTimer>
#include <cstdio>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kExitFailure = 1;
constexpr int kProgressIntervalMs = 200;

void printError(const QString& text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

QString megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1);
}

// One line on the terminal, rewritten in place; nothing at all when the output goes elsewhere.
class ProgressLine
{
public:
    ProgressLine() : m_terminal(isatty(STDERR_FILENO) == 1) { m_timer.start(); }

    void update(qint64 done, qint64 total)
    {
        if (!m_terminal || (done < total && m_shown && m_timer.elapsed() < kProgressIntervalMs))
            return;
        m_timer.restart();
        m_shown = true;
        const int percent = total > 0 ? int(done * 100 / total) : 100;
        std::fprintf(stderr, "\rPacking: %s of %s MiB (%d%%)", qPrintable(megabytes(done)),
                     qPrintable(megabytes(total)), percent);
        std::fflush(stderr);
    }

    void finish()
    {
        if (m_shown)
            std::fprintf(stderr, "\n");
        m_shown = false;
    }

private:
    bool m_terminal;
    bool m_shown = false;
    QElapsedTimer m_timer;
};

} // namespace

QStringList releaseCommandsUsage()
{
    return {
        u"       orvane-publish release <description.json> <output folder> [--previous <manifest.json>]"_s,
        u"       orvane-publish verify <release folder> --anchor <anchor.json> [--base-url <url>]"_s};
}

int runReleaseCommand(const QStringList& arguments)
{
    ReleaseRequest request;
    if (arguments.size() == 4 && arguments.at(2) == u"--previous"_s)
        request.previousCatalog = arguments.at(3);
    else if (arguments.size() != 2)
        return -1;
    request.descriptionPath = arguments.at(0);
    request.outputFolder = arguments.at(1);

    ProgressLine progress;
    request.progress = [&progress](qint64 done, qint64 total) {
        progress.update(done, total);
    };
    QString error;
    const bool ok = publishRelease(request, &error);
    progress.finish();
    if (!ok) {
        printError(error);
        return kExitFailure;
    }
    return 0;
}

int runVerifyCommand(const QStringList& arguments)
{
    if (arguments.isEmpty() || arguments.size() % 2 != 1)
        return -1;
    QString anchor;
    QUrl base = defaultReleaseBaseUrl();
    for (qsizetype i = 1; i < arguments.size(); i += 2) {
        if (arguments.at(i) == u"--anchor"_s)
            anchor = arguments.at(i + 1);
        else if (arguments.at(i) == u"--base-url"_s)
            base =
                QUrl(arguments.at(i + 1).endsWith(u'/') ? arguments.at(i + 1) : arguments.at(i + 1) + u'/');
        else
            return -1;
    }
    if (anchor.isEmpty())
        return -1;
    const bool clean = checkRelease(arguments.at(0), anchor, base, [](const QString& finding) {
        std::fprintf(stdout, "%s\n", finding.toLocal8Bit().constData());
    });
    std::fflush(stdout);
    return clean ? 0 : kExitFailure;
}
