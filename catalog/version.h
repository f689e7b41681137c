#pragma once

#include <QString>
#include <QVersionNumber>

QVersionNumber parseVersionNumber(const QString& text);

bool isNewerVersion(const QString& candidate, const QString& current);

// Whether the candidate's version numbers are higher than the current one's; texts that differ
// only beside the numbers (a rebuild, another channel's suffix) are not.
bool hasHigherVersionNumber(const QString& candidate, const QString& current);
