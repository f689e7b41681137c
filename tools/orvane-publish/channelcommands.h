#pragma once

// The "rollout" and "channel" commands of orvane-publish. Each takes the arguments after its name
// and returns the process exit code; -1 means the arguments do not fit and the usage is wanted.

#include <QStringList>

int runRolloutCommand(const QStringList& arguments);
int runChannelCommand(const QStringList& arguments);

QStringList channelCommandsUsage();
