/*
 * Sorts wildcard patterns by whether they hold a "/" into path and name patterns, then tests a
 * relative path against them without regard to letter case.
 */
#include "tools/orvane-publish/excludes.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

Excludes::Excludes(const QStringList& patterns)
{
    for (const QString& pattern : patterns) {
        const QRegularExpression expression = QRegularExpression::fromWildcard(pattern, Qt::CaseInsensitive);
        (pattern.contains(u'/') ? m_paths : m_names).append(expression);
    }
}

bool Excludes::matches(const QString& relativePath) const
{
    // Name patterns see only the last part, so "*.pdb" matches "bin/app.pdb"; path patterns see
    // the whole relative path. With no patterns nothing matches.
    const QString name = relativePath.section(u'/', -1);
    const auto matchesAny = [](const QList<QRegularExpression>& expressions, const QString& text) {
        return std::any_of(expressions.cbegin(), expressions.cend(),
                           [&](const QRegularExpression& expression) { return expression.match(text).hasMatch(); });
    };
    return matchesAny(m_names, name) || matchesAny(m_paths, relativePath);
}
