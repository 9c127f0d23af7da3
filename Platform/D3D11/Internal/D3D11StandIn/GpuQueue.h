// For the other stand-ins, the service peer and tests: format sizes, and holding a device's queue
// so that work issued stays pending until it is let go.
#pragma once

struct ID3D11Device;

namespace D3D11StandIn
{
void SetQueuePaused(ID3D11Device* Device, bool bPaused);
// Bytes per pixel of a format, 0 for formats without a fixed size.
unsigned BytesPerPixel(int DxgiFormat);
} // namespace D3D11StandIn
