#pragma once

#include "catalog/manifest.h"

#include <QString>

// The newest values of the update feed this computer has trusted (the newest catalog date, ...).
// They only move forward, so an older answer that is still validly signed is refused. Each lives
// in two scopes: per user in the settings store, and machine-wide in a store only an administrator
// writes (HKEY_LOCAL_MACHINE on Windows, its root-owned file emulation elsewhere, see
// platform/registry.h, whose environment variables move it for tests).

enum class TrustScope
{
    User,
    Machine,
};

// The settings key of the newest trusted catalog date of the default channel, an ISO 8601 UTC text
// (catalog/channels.h names the other channels' keys).
inline constexpr char kLatestPublishedAtKey[] = "updates/latestPublishedAt";

// The stored text of `key` ("group/name"); empty when absent or unreadable.
QString trustedValue(TrustScope scope, const QString& key);

// The stored text of `key` into *value (empty when absent). False when the store itself cannot be
// read (a damaged file or hive, access denied), which an absent value is not.
bool readTrustedValue(TrustScope scope, const QString& key, QString* value);

// Stores the text; false when the scope cannot be written, as the machine scope cannot without
// administrator rights.
bool storeTrustedValue(TrustScope scope, const QString& key, const QString& value);

// Tests stand in for a process killed between two writes: while a gate is set, each store asks it
// first, and a false answer drops that store (reported as written) as if the process had ended.
using TrustedStoreGate = bool (*)(TrustScope scope, const QString& key);
void setTrustedStoreGate(TrustedStoreGate gate);

// The anti-rollback rule, per channel: a signed feed catalog published before the newest date
// trusted for its channel in either scope is refused with its message. Otherwise its date is
// stored in every scope this process may write (the user's always, the machine's with
// administrator rights). Catalogs from files or the embedded resource pass and change nothing.
bool admitCatalogDate(const Manifest& manifest, QString* error = nullptr);
