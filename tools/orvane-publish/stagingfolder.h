#pragma once

// The folder a release is made in before it is renamed into place: its modes, and its removal when
// the command is stopped.

#include <QString>

// Files 0644 and folders 0755 whatever the umask: the release is for a web server to read.
bool makeServable(const QString& folder, QString* error = nullptr);

// From now on SIGINT, SIGTERM and SIGHUP remove the staging folder set below, then end the process
// with 128 + the signal's number. Call before any other thread starts: the signals are taken by a
// thread of their own, blocked in every other.
void removeStagingOnSignals();

// The staging folder to remove; empty for none. Without removeStagingOnSignals() this does nothing.
void setStagingFolder(const QString& folder);
