#pragma once

// The ZIP checks before an extraction (inspectZipPackage), one piece of code on every system:
// checked natively and, with minizip built by the cross compiler, under Wine. The packages are
// written into `folder`, which the caller makes and removes.

#include <filesystem>

class LayerCheck;

void runZipCheckCases(LayerCheck& log, const std::filesystem::path& folder);
