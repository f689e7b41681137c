#pragma once

// The rules for paths and names that come from a catalog. Catalog paths are Windows paths: they
// may use either separator, and they are judged by what Windows makes of them whatever the
// platform the code runs on.

#include <QString>

// True when the path begins with a drive letter and a colon ("C:/x", "C:\x" or the drive-relative
// "C:x"): never a URL scheme, and never a path that may be joined to another folder.
bool hasDriveLetter(const QString& path);

// True for a non-empty relative path that stays inside the directory it is joined to: not
// absolute, no drive or UNC prefix, no NUL, no ".." segment leading out, and no segment that
// Windows would silently rename (trailing dots or spaces, or only dots, like "...").
bool isContainedRelativePath(const QString& path);

// True for one plain file name that stays inside the directory it is joined to: a contained
// relative path without separators, so "." and ".." are refused too.
bool isPlainName(const QString& name);
