/*
 * Maps a uniform draw onto the span from the shortest to the longest check interval, and pushes
 * the drawn interval back when the host asked for a later retry.
 */
#include "catalog/checkschedule.h"

#include <QRandomGenerator>
#include <algorithm>
#include <cmath>

std::chrono::milliseconds periodicCheckDelay(double unit)
{
    const double clamped = std::clamp(std::isfinite(unit) ? unit : 0.0, 0.0, 1.0);
    const std::chrono::milliseconds shortest = kPeriodicCheckShortest;
    const std::chrono::milliseconds span = kPeriodicCheckLongest - kPeriodicCheckShortest;
    return shortest + std::chrono::milliseconds(std::llround(clamped * double(span.count())));
}

std::chrono::milliseconds nextPeriodicCheckDelay(const QDateTime& now, const QDateTime& retryNotBefore)
{
    const std::chrono::milliseconds delay = periodicCheckDelay(QRandomGenerator::system()->generateDouble());
    if (!retryNotBefore.isValid())
        return delay;
    // msecsTo is negative once retryNotBefore has passed, so the drawn delay then wins.
    return std::max(delay, std::chrono::milliseconds(now.msecsTo(retryNotBefore)));
}
