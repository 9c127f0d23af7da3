// Test support for the Direct3D 11 stand-in: hold the device's queue, so that work issued stays
// pending until it is let go.
#pragma once

struct ID3D11Device;

namespace D3D11StandIn
{
void SetQueuePaused(ID3D11Device* Device, bool bPaused);
// Bytes per pixel of a format, 0 for formats without a fixed size.
unsigned BytesPerPixel(int DxgiFormat);
} // namespace D3D11StandIn
