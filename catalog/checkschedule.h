#pragma once

// When an open dashboard checks the feed again on its own. The check at start-up and the user's
// "Check for updates" are immediate; after them the dashboard checks every few hours, each interval
// drawn afresh between kPeriodicCheckShortest and kPeriodicCheckLongest. Dashboards opened together
// (a morning's logins, a network coming back) so drift apart instead of all asking the host at the
// same moment after a release, while each still checks about every kPeriodicCheckMean.

#include <QDateTime>
#include <chrono>

inline constexpr std::chrono::seconds kPeriodicCheckShortest{2 * 3600};
inline constexpr std::chrono::seconds kPeriodicCheckLongest{6 * 3600};
inline constexpr std::chrono::seconds kPeriodicCheckMean{(kPeriodicCheckShortest + kPeriodicCheckLongest) / 2};

// The interval for a draw `unit` in [0, 1): the shortest interval at 0, growing evenly to the
// longest. A draw outside [0, 1) is clamped.
std::chrono::milliseconds periodicCheckDelay(double unit);

// The next interval, drawn from the system's random source; never before `retryNotBefore` (when
// valid), the time the host asked to be left alone until.
std::chrono::milliseconds nextPeriodicCheckDelay(const QDateTime& now = QDateTime::currentDateTimeUtc(),
                                                 const QDateTime& retryNotBefore = {});
