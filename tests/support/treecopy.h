#pragma once

class QString;

// Copies the directory tree (the demo release, say) so a test may change the copy; false when
// anything could not be copied.
bool copyTree(const QString& from, const QString& to);
