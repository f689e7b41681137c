#pragma once

// Where the installer keeps what it has trusted of the key statements: the highest statement
// version and the newest root key reached. Per user in the settings store; for system-wide
// installs in the machine-wide store, which only an administrator writes, and which such an
// install reads alone (a per-user store may be written by anything the user runs).

#include "transport/keystatement.h"

enum class TrustScope
{
    CurrentUser,
    Machine,
};

// The scope this process reads and writes; CurrentUser unless a system-wide install chose Machine.
TrustScope keyTrustScope();
void setKeyTrustScope(TrustScope scope);

// The trust of the current scope. For CurrentUser the machine-wide store counts too: the higher
// version, and the root with the higher number. Without stored values the root is the embedded
// key; false only when that cannot be read.
bool readKeyTrust(KeyTrust* trust, QString* error = nullptr);

// Stores `trust` in the current scope's store.
void writeKeyTrust(const KeyTrust& trust);
