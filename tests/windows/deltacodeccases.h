#pragma once

// Update deltas applied from an old file, checked natively and, with libzstd built by the cross
// compiler, under Wine: results rebuilt exactly and hostile deltas refused.

class LayerCheck;

void runDeltaCodecCases(LayerCheck& log);
