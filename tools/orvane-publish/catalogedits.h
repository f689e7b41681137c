#pragma once

// Changes to a published catalog that need no new packages: a product's staged rollout, and the
// channel a release belongs to. Each rewrites the catalog alone, dated now, and signs it again; the
// result must parse by the installer's own rules before anything is written.

#include <QString>
#include <QStringList>

enum class RolloutAction
{
    Share,  // offer the release to `percent` % of installations; 100 ends the rollout
    Pause,  // keep the share; nobody outside it takes the release early
    Resume, // a paused rollout goes on at its share
    Halt,   // share 0: those who have not taken the release are offered the one before it
};

// Parses the command's argument: a share ("10", "12.5", "10%"), "pause", "resume" or "halt".
bool parseRolloutAction(const QString& text, RolloutAction* action, double* percent);

// Sets the rollout of every product of the catalog whose release is `release`. The release before
// it is the rollout's own, or else the product's newest archive (a release made with --previous).
bool setCatalogRollout(const QString& catalogPath, const QString& release, RolloutAction action, double percent,
                       const QString& privateKeyPath, QString* error = nullptr);

// Makes the release in `releaseFolder` (laid out by the release command) the catalog of `channel`:
// for the default channel it stays at the built-in location, for any other it moves to
// "windows-x64/<channel>/manifest.json" with its relative locations kept pointing at the same
// files. It names its channel and lists `channels` (the channels the settings offer).
bool moveReleaseToChannel(const QString& releaseFolder, const QString& channel, const QStringList& channels,
                          const QString& privateKeyPath, QString* error = nullptr);
