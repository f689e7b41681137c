#pragma once

// Files of a built product folder that are not packed: patterns of names ("*.pdb", ".git") or, when
// they hold a "/", of paths relative to the folder ("docs/drafts/*"). A matching folder is left out
// with all it holds. Letter case is ignored, as Windows ignores it.

#include <QList>
#include <QRegularExpression>
#include <QStringList>

// Left out unless the release says otherwise: version control and desktop leftovers.
inline const QStringList kDefaultExcludes{
    QStringLiteral(".git"), QStringLiteral(".gitignore"), QStringLiteral(".gitattributes"),
    QStringLiteral(".svn"), QStringLiteral(".hg"),        QStringLiteral(".DS_Store"),
    QStringLiteral("._*"),  QStringLiteral("Thumbs.db"),  QStringLiteral("desktop.ini")};

class Excludes
{
public:
    Excludes() = default;
    explicit Excludes(const QStringList& patterns);

    bool matches(const QString& relativePath) const;

private:
    QList<QRegularExpression> m_names;
    QList<QRegularExpression> m_paths;
};
