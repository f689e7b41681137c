#pragma once

#include "catalog/manifest.h"
#include "engine/installedfiles.h"
#include "engine/operationresult.h"

#include <QString>

class InstallJobContext;

// The body of an install job: acquire, verify, extract beside the install directory, swap the new
// tree in by renames with a rollback, then record and integrate it. Either the new installation
// is in place or the previous one is left as it was. An install directory is replaced only when it
// is missing, empty or identified as the product's installation; a link, a file or a mount point
// is refused. Files the user added to the previous installation are carried into the new one.
// One job at a time per installation: another one is refused after a short wait.
OperationResult runInstall(InstallJobContext& job, Product product, const QString& packageDirectory,
                           const QString& installDirectory);

// Moves the staged tree (staging, or its packageRoot folder) into installDirectory, keeping the
// previous tree as a backup until the new one is in place and restoring it when that fails. Files
// the user added to the previous tree, or changed there, are carried over; those the new tree
// cannot take are kept in a folder beside the installation, whose path goes to `keptFolder`
// (left empty when nothing was kept).
bool activateStaging(const QString& stagingPath, const Product& product, const QString& installDirectory,
                     QString* error = nullptr, QString* keptFolder = nullptr);

// Writes ".orvane-install.json" into the tree through an atomic save file, with the list of the
// files the tree holds (what an uninstall may remove). The install writes it into the staged tree
// before the swap, so the new tree is never in place without it. `knownDigests` are digests of the
// tree's files that the install has already checked (see listTreeFiles).
bool writeInstallRecord(const Product& product, const QString& installDirectory,
                        const InstalledFiles& knownDigests = {});

// Removes the staging folders a stopped install left beside installDirectory, unless another job
// still holds the installation.
void removeAbandonedStaging(const QString& installDirectory);

// Repairs what an install killed during its swap leaves behind: when installDirectory is missing
// and a backup sibling exists, the newest backup is put back; leftover staging siblings are
// removed, and so are backups once a complete installation (its executable present) is in place.
// Temporary workspaces that killed installs left behind are cleared too: whole once their job has
// ended, only when empty where no job lock tells. The user's files in a backup are carried over
// first, as activateStaging does; returns the folder where those the installation could not take
// were kept, or an empty string.
QString recoverInterruptedInstall(const QString& installDirectory, const QString& executable);

// The folder the jobs' temporary workspaces are made in: the system's temporary folder unless
// another one was set (empty restores it). A process installing for the whole machine keeps them
// where only an administrator writes.
QString workspaceParent();
void setWorkspaceParent(const QString& folder);

// Every directory rename of the swap and of the recovery goes through this function. Tests and
// fault injection put another one in place (for example one that fails as a tree held open by a
// running program would); nullptr restores the plain rename.
using DirectoryRenamer = bool (*)(const QString& from, const QString& to);
void setDirectoryRenamer(DirectoryRenamer renamer);
