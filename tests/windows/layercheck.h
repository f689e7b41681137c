#pragma once

// A minimal check log for the platform-layer programs. They are plain C++ so that one program
// builds both natively and with a Windows cross compiler, where no Qt Test is available.

#include <string>

class LayerCheck
{
public:
    // Prints "PASS <group>: <name>" or "FAIL <group>: <name>: <detail>" and counts the outcome.
    bool check(bool passed, const std::string& name, const std::string& detail = {});

    // A note that explains a result without counting as one, such as where Wine differs.
    void note(const std::string& text);

    void setGroup(const std::string& group) { m_group = group; }

    int passed() const { return m_passed; }
    int failed() const { return m_failed; }

    // Prints the closing "N passed, M failed" line; returns the process exit code.
    int finish() const;

private:
    std::string m_group;
    int m_passed = 0;
    int m_failed = 0;
};

// Hexadecimal rendering of a status code, for failure details ("0xC000A000").
std::string hexStatus(long status);
