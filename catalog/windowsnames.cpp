/*
 * Checks one name against Windows rules in a fixed order (forbidden characters, then a trailing
 * dot or space, then device names, then length) and reports only the first problem found.
 * windowsNameKey gives the upper-cased form under which two names collide.
 */
#include "catalog/windowsnames.h"

#include <QStringList>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr qsizetype kMaxNameLength = 255;

bool isForbidden(QChar c)
{
    return c.unicode() < 0x20 || u"<>:\"/\\|?*"_s.contains(c);
}

// Device names keep their meaning with an extension and with blanks before it ("nul .txt").
bool isReservedName(const QString& name)
{
    static const QStringList devices = [] {
        QStringList names{u"CON"_s, u"PRN"_s, u"AUX"_s, u"NUL"_s, u"CONIN$"_s, u"CONOUT$"_s};
        for (const QString& port : {u"COM"_s, u"LPT"_s}) {
            // Each port gets the digits 1 to 9 plus superscript one to three, so 12 names for each
            // port.
            for (const QChar digit : u"123456789\u00b9\u00b2\u00b3"_s)
                names.append(port + digit);
        }
        return names;
    }();
    // Only the text before the first dot counts, with trailing blanks cut, so "Com1 .tar.gz"
    // becomes "Com1" and matches without regard to case.
    QString base = name.section(u'.', 0, 0);
    while (base.endsWith(u' '))
        base.chop(1);
    return devices.contains(base, Qt::CaseInsensitive);
}

} // namespace

WindowsNameProblem windowsNameProblem(const QString& name)
{
    for (const QChar c : name) {
        if (isForbidden(c))
            return WindowsNameProblem::ForbiddenCharacter;
    }
    if (name.endsWith(u'.') || name.endsWith(u' '))
        return WindowsNameProblem::TrailingDotOrSpace;
    if (isReservedName(name))
        return WindowsNameProblem::Reserved;
    // Length is checked last, so a 300-unit name that ends in a dot is reported as
    // TrailingDotOrSpace.
    if (name.size() > kMaxNameLength)
        return WindowsNameProblem::TooLong;
    return WindowsNameProblem::None;
}

QString windowsNameKey(const QString& name)
{
    // NTFS compares names by upper-casing them code unit by code unit.
    return name.toUpper();
}
