#pragma once

#include <QStringList>

inline constexpr char kKeysUsage[] =
    "       orvane-publish keys <folder> <root.pem> <version> [<expiresAt>] <release-anchor.json>... "
    "[--new-root <new-root.pem>]";

// A statement expires this many days after it is written unless an expiry is given; a longer one
// is warned about, since an installer that never saw a newer statement takes a replayed older one
// until it expires.
inline constexpr int kDefaultStatementDays = 30;

// `orvane-publish keys`, given the arguments after "keys": 0 on success, 1 on failure, -1 for
// arguments it cannot use (the caller prints the usage).
int runKeysCommand(const QStringList& arguments);
