#pragma once

// Where the installer keeps what it has trusted of the key statements: the highest statement
// version and the newest root key reached, in the stores of the trusted feed values. A system-wide
// install reads the machine-wide store alone (a per-user store may be written by anything the
// user runs).

#include "catalog/trustedstate.h"
#include "transport/keystatement.h"

// The scope this process reads and writes; User unless a system-wide install chose Machine.
TrustScope keyTrustScope();
void setKeyTrustScope(TrustScope scope);

// The trust of the current scope. For User the machine-wide store counts too: the higher
// version, and the root with the higher number. Without stored values the root is the embedded
// key; false only when that cannot be read. A store that cannot be read, or holds a value that
// does not read as a whole, counts as the embedded key; `unreadableStore` then receives a sentence
// naming it (empty otherwise), for the caller to report and to rewrite from the next statement.
bool readKeyTrust(KeyTrust* trust, QString* error = nullptr, QString* unreadableStore = nullptr);

// Stores `trust` in the current scope's store as one value, replaced in one write. False when it
// could not be stored.
bool writeKeyTrust(const KeyTrust& trust);
