#pragma once

// Deflate streams in independently decodable 64 KiB blocks, checked natively and, with the same
// zlib code built by the cross compiler, under Wine.

class LayerCheck;

void runBlockCodecCases(LayerCheck& log);
