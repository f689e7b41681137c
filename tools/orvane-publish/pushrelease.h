#pragma once

// Copies a release folder into the folder the update host serves (a local or mounted folder) in an
// order that never shows a half release to an installer checking meanwhile:
//   1. everything a catalog or statement may name and that never changes once published: packages,
//      block maps, the Setup program, root rotation files;
//   2. the key statement's signature, then the statement;
//   3. the catalog's signature, then the catalog.
// Each file is written under a temporary name beside its place and renamed into place, so a reader
// sees the old file or the new one whole, never a part. A file already there with the same bytes is
// left alone. One of group 1 there with other bytes is refused before anything is written: catalogs
// being served may name it. The trust anchors "anchor-root-<n>.json" are for building installers and
// are not copied.

#include <QString>
#include <functional>

bool pushRelease(const QString& releaseFolder, const QString& destination,
                 const std::function<void(const QString& relativePath)>& placed = {}, QString* error = nullptr);
