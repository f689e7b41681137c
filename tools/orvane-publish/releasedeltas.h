#pragma once

// The deltas of a release: for each earlier release an installation may hold (the previous one and
// its archives), the files that changed since it, each with the delta that rebuilds it from the
// earlier file. One index and one data file per earlier release, beside the package: an update
// fetches one small index and then, on one connection, only the deltas it needs. A delta that is
// not smaller than the file's changed blocks is left out (the blocks serve as well).

#include "catalog/manifest.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>
#include <functional>

struct DeltaBase
{
    QString version;
    QString sha256;      // of its package
    QString packagePath; // its package on disk
    QString packageRoot;
};

struct NewPackage
{
    QString path;        // the package just written
    QString mapPath;     // its block map
    QString relative;    // its path below the release folder
    QString packageRoot;
    QHash<QString, QString> sources; // entry name -> the file that was packed
};

// Writes the deltas from each base into releaseFolder beside the package and appends a catalog
// reference per base that has any (urls resolved against baseUrl) to *references.
bool writeReleaseDeltas(const NewPackage& package, const QList<DeltaBase>& bases, const QString& releaseFolder,
                        const QUrl& baseUrl, QList<DeltaReference>* references, QString* error = nullptr);

// Applies every delta of the index at indexPath (the data file at dataPath) to the files of the
// base package and checks each result; each problem goes to `finding` as one sentence.
void checkReleaseDeltas(const QString& what, const DeltaReference& reference, const QString& indexPath,
                        const QString& dataPath, const DeltaBase& base, const QString& packageRoot,
                        const std::function<void(const QString&)>& finding);
