#pragma once

// The registry layer's semantics as one table of cases in plain C++, run against the file-backed
// emulation by the native build and against advapi32 under Wine, so both keep the same rules.
// Everything is written in HKEY_CURRENT_USER below "Software\Classes" and removed again.

#include "platform/registry.h"

#include <optional>
#include <string>
#include <vector>

class LayerCheck;

enum class RegistryOperation
{
    Query,
    DeleteValues,
    DeleteKey,
    DeleteTree,
};

// A value written before the operation.
struct RegistrySeed
{
    std::wstring key;
    std::wstring name;
    std::wstring text;
};

// A value read after the operation; no text means the value must be missing.
struct RegistryProbe
{
    std::wstring key;
    std::wstring name;
    std::optional<std::wstring> text;
};

// Key paths are relative to kRegistryCaseBase.
struct RegistryCase
{
    std::string name;
    std::vector<RegistrySeed> seeds;
    RegistryOperation operation;
    std::wstring key;
    std::vector<std::wstring> names; // the value names the operation takes (Query: the first)
    RegistryStatus status;
    std::vector<RegistryProbe> probes;
};

inline const std::wstring kRegistryCaseBase = L"Software\\Classes\\OrvaneRegistryTest";

inline std::vector<RegistryCase> registryCases()
{
    using Op = RegistryOperation;
    const std::vector<RegistrySeed> one{{L"A", L"", L"alpha"}};
    const std::vector<RegistrySeed> nested{{L"A", L"", L"alpha"}, {L"A\\B\\C", L"Name", L"gamma"}};
    // UTF-16 on Windows, UTF-32 in the emulation: both must round-trip letters beyond Latin-1
    // and a character outside the Basic Multilingual Plane.
    const std::wstring wide = L"Titel \u00fc\u00df \u03a9 \U0001F3AC";

    return {
        {"default value", one, Op::Query, L"A", {L""}, kRegistrySuccess, {{L"A", L"", L"alpha"}}},
        {"key names ignore case",
         {{L".OvMt", L"", L"p"}},
         Op::Query,
         L".ovmt",
         {L""},
         kRegistrySuccess,
         {{L".OVMT", L"", L"p"}}},
        {"value names ignore case",
         {{L"A", L"Content Type", L"t"}},
         Op::Query,
         L"a",
         {L"content type"},
         kRegistrySuccess,
         {{L"A", L"CONTENT TYPE", L"t"}}},
        {"rewrite replaces",
         {{L"A", L"", L"1"}, {L"a", L"", L"2"}},
         Op::Query,
         L"A",
         {L""},
         kRegistrySuccess,
         {{L"A", L"", L"2"}}},
        {"empty text",
         {{L"A", L"Empty", L""}},
         Op::Query,
         L"A",
         {L"Empty"},
         kRegistrySuccess,
         {{L"A", L"Empty", L""}}},
        {"text beyond ASCII",
         {{L"A", L"", wide}},
         Op::Query,
         L"A",
         {L""},
         kRegistrySuccess,
         {{L"A", L"", wide}}},
        {"slash inside a key name",
         {{L"Content Type\\application/vnd.test+json", L"Extension", L".ove"}},
         Op::Query,
         L"Content Type\\application/vnd.test+json",
         {L"Extension"},
         kRegistrySuccess,
         {{L"Content Type\\application", L"Extension", std::nullopt}}},
        {"default and named are distinct",
         {{L"A", L"Extension", L".ove"}},
         Op::Query,
         L"A",
         {L""},
         kRegistryFileNotFound,
         {{L"A", L"Extension", L".ove"}}},
        {"missing key", one, Op::Query, L"B", {L""}, kRegistryFileNotFound, {}},

        {"delete values",
         {{L"A", L"", L"p"}, {L"A", L"Content Type", L"t"}, {L"A", L"Keep", L"k"}},
         Op::DeleteValues,
         L"A",
         {L"", L"content type"},
         kRegistrySuccess,
         {{L"A", L"", std::nullopt}, {L"A", L"Content Type", std::nullopt}, {L"A", L"Keep", L"k"}}},
        {"delete a missing value",
         one,
         Op::DeleteValues,
         L"A",
         {L"Other", L""},
         kRegistryFileNotFound,
         {{L"A", L"", std::nullopt}}},
        {"delete values of a missing key",
         one,
         Op::DeleteValues,
         L"B",
         {L""},
         kRegistryFileNotFound,
         {{L"A", L"", L"alpha"}}},

        {"delete key without subkeys",
         nested,
         Op::DeleteKey,
         L"a\\b\\c",
         {},
         kRegistrySuccess,
         {{L"A\\B\\C", L"Name", std::nullopt}, {L"A", L"", L"alpha"}}},
        {"delete key with subkeys refused",
         nested,
         Op::DeleteKey,
         L"A",
         {},
         kRegistryAccessDenied,
         {{L"A\\B\\C", L"Name", L"gamma"}, {L"A", L"", L"alpha"}}},
        {"delete missing key", one, Op::DeleteKey, L"B", {}, kRegistryFileNotFound, {{L"A", L"", L"alpha"}}},

        {"delete tree",
         {{L"A", L"", L"alpha"}, {L"A\\B\\C", L"Name", L"gamma"}, {L"AB", L"", L"sibling"}},
         Op::DeleteTree,
         L"A",
         {},
         kRegistrySuccess,
         {{L"A\\B\\C", L"Name", std::nullopt}, {L"A", L"", std::nullopt}, {L"AB", L"", L"sibling"}}},
        {"delete missing tree",
         one,
         Op::DeleteTree,
         L"B\\C",
         {},
         kRegistryFileNotFound,
         {{L"A", L"", L"alpha"}}},
    };
}

// Runs the table, then registers, reads back and removes the suite's document types with the
// same keys and values as the shell integration writes for a per-user installation.
void runRegistryCases(LayerCheck& log);
