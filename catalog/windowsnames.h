#pragma once

// What Windows makes of one file or folder name from a product tree: a package must extract to the
// same names on every system the installer runs on.

#include <QString>

enum class WindowsNameProblem
{
    None,
    Reserved,           // CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9 and the like, with any extension
    TrailingDotOrSpace, // dropped by Windows, so "a." and "a" are one name
    ForbiddenCharacter, // < > : " / \ | ? * or a control character
    TooLong,            // more than 255 UTF-16 units
};

WindowsNameProblem windowsNameProblem(const QString& name);

// The key two names of one folder share when Windows holds them as the same name.
QString windowsNameKey(const QString& name);
