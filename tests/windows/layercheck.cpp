/*
 * Counts and prints check outcomes: each check or note writes one line tagged with the current
 * group and flushes at once, and finish turns any failure into exit code 1.
 */
#include "tests/windows/layercheck.h"

#include <cstdio>

bool LayerCheck::check(bool passed, const std::string& name, const std::string& detail)
{
    if (passed) {
        ++m_passed;
        std::printf("PASS %s: %s\n", m_group.c_str(), name.c_str());
    } else {
        ++m_failed;
        std::printf("FAIL %s: %s: %s\n", m_group.c_str(), name.c_str(), detail.c_str());
    }
    std::fflush(stdout);
    return passed;
}

void LayerCheck::note(const std::string& text)
{
    std::printf("NOTE %s: %s\n", m_group.c_str(), text.c_str());
    std::fflush(stdout);
}

int LayerCheck::finish() const
{
    std::printf("%d passed, %d failed\n", m_passed, m_failed);
    std::fflush(stdout);
    return m_failed == 0 ? 0 : 1;
}

std::string hexStatus(long status)
{
    char text[16];
    // Masking to 32 bits prints a negative status such as -1 as 0xFFFFFFFF, not sign-extended.
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(status) & 0xFFFFFFFFul);
    return text;
}
