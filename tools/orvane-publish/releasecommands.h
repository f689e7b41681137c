#pragma once

// The "release", "verify" and "push" commands of orvane-publish. Each takes the arguments after its name
// and returns the process exit code; -1 means the arguments do not fit and the usage is wanted.

#include <QStringList>

int runReleaseCommand(const QStringList& arguments);
int runVerifyCommand(const QStringList& arguments);
int runPushCommand(const QStringList& arguments);

// Their lines of the usage text.
QStringList releaseCommandsUsage();
