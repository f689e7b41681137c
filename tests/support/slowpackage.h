#pragma once

#include "catalog/manifest.h"

class TestUpdateServer;

// A product outside any catalog whose package the update host trickles out (4 MB at about
// 200 kB/s), so that installing it keeps an engine busy until the job is cancelled.
Product slowlyServedProduct(TestUpdateServer& server);
