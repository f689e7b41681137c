/*
 * Finds the first run of three dot-separated digit groups anywhere in a text and turns it into a
 * three-part version number, giving a null number when there is none. Both comparisons answer
 * false when either side has no such run. isNewerVersion also accepts equal numbers whose trimmed
 * texts differ, while hasHigherVersionNumber needs strictly higher numbers.
 */
#include "catalog/version.h"

#include <QRegularExpression>

using namespace Qt::Literals::StringLiterals;

namespace {

const QRegularExpression& versionPattern()
{
    // Compiled once on first use; the local static makes that thread-safe.
    static const QRegularExpression pattern(u"(\\d+)\\.(\\d+)\\.(\\d+)"_s);
    return pattern;
}

int segmentValue(QStringView digits)
{
    bool ok = false;
    const int value = digits.toInt(&ok);
    // A group too long for an int fails toInt and counts as 0, so "1.99999999999.0" parses as
    // 1.0.0.
    return ok ? value : 0;
}

} // namespace

QVersionNumber parseVersionNumber(const QString& text)
{
    const QRegularExpressionMatch match = versionPattern().match(text);
    if (!match.hasMatch())
        return QVersionNumber();
    // The match is not anchored, so "v2.10.3-beta" gives 2.10.3 and the text around it is ignored.
    return QVersionNumber(segmentValue(match.capturedView(1)), segmentValue(match.capturedView(2)),
                          segmentValue(match.capturedView(3)));
}

bool isNewerVersion(const QString& candidate, const QString& current)
{
    const QVersionNumber candidateNumber = parseVersionNumber(candidate);
    const QVersionNumber currentNumber = parseVersionNumber(current);
    if (candidateNumber.isNull() || currentNumber.isNull())
        return false;
    const int order = QVersionNumber::compare(candidateNumber, currentNumber);
    // For "1.2.0-beta" against "1.2.0" the order is 0, so the texts decide below and the candidate
    // counts as newer.
    if (order != 0)
        return order > 0;
    // Same numbers: any other release text (another channel, say) is still worth offering.
    return candidate.trimmed() != current.trimmed();
}

bool hasHigherVersionNumber(const QString& candidate, const QString& current)
{
    const QVersionNumber candidateNumber = parseVersionNumber(candidate);
    const QVersionNumber currentNumber = parseVersionNumber(current);
    return !candidateNumber.isNull() && !currentNumber.isNull() &&
           QVersionNumber::compare(candidateNumber, currentNumber) > 0;
}
