#pragma once

#include <QProcessEnvironment>
#include <QString>

// The environment for an installer subprocess in which everything it writes outside its install
// directory (settings, Start Menu entries, registry hives, Program Files, temporary files) lands
// below `root`, and Qt has the private runtime folder it expects. False when a folder cannot be made.
bool makeIsolatedEnvironment(const QString& root, QProcessEnvironment* environment);

// The same environment for this process, and so for every program it starts.
bool isolateThisProcess(const QString& root);
