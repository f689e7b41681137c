#pragma once

#include <QStringList>

inline constexpr char kKeysUsage[] =
    "       orvane-publish keys <folder> <root.pem> <version> <expiresAt> <release-anchor.json>... "
    "[--new-root <new-root.pem>]";

// `orvane-publish keys`, given the arguments after "keys": 0 on success, 1 on failure, 2 for
// arguments it cannot use (the caller prints the usage).
int runKeysCommand(const QStringList& arguments);
