#include "catalog/pathrules.h"

#include <QDir>
#include <QStringView>

using namespace Qt::Literals::StringLiterals;

namespace {

bool isSeparator(QChar c)
{
    return c == u'/' || c == u'\\';
}

// Windows drops trailing dots and spaces from a name, so "x." is "x" and "..." is the folder
// itself. "." and ".." keep their usual meaning and are judged by the containment check.
bool isRewrittenByWindows(QStringView segment)
{
    if (segment.isEmpty() || segment == "."_L1 || segment == ".."_L1)
        return false;
    const QChar last = segment.back();
    return last == u'.' || last == u' ';
}

} // namespace

bool hasDriveLetter(const QString& path)
{
    if (path.size() < 2 || path.at(1) != u':')
        return false;
    const char16_t letter = path.at(0).unicode();
    return (letter >= u'a' && letter <= u'z') || (letter >= u'A' && letter <= u'Z');
}

bool isContainedRelativePath(const QString& path)
{
    if (path.isEmpty() || isSeparator(path.front()) || hasDriveLetter(path) || path.contains(QChar(0)))
        return false;
    QString slashed = path;
    slashed.replace(u'\\', u'/');
    for (const QStringView segment : QStringView(slashed).split(u'/')) {
        if (isRewrittenByWindows(segment))
            return false;
    }
    const QString cleaned = QDir::cleanPath(slashed);
    return cleaned != "."_L1 && cleaned != ".."_L1 && !cleaned.startsWith("../"_L1);
}

bool isPlainName(const QString& name)
{
    return isContainedRelativePath(name) && !name.contains(u'/') && !name.contains(u'\\');
}
