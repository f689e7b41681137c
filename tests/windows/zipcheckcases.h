#pragma once

// The ZIP checks before an extraction (inspectZipPackage), one piece of code on every system:
// checked natively and, with minizip built by the cross compiler, under Wine.

#include <functional>
#include <string>

class LayerCheck;

// Writes a package's bytes to the path as the system names files (the paths go beyond ASCII).
using WritePackage = std::function<bool(const std::wstring& path, const std::string& bytes)>;

// The packages go into `folder` (a native path ending in its separator), which the caller makes
// and removes.
void runZipCheckCases(LayerCheck& log, const std::wstring& folder, const WritePackage& write);
