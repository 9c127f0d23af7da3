// For the other stand-ins, the service peer and tests: format sizes, holding a device's queue so
// that work issued stays pending until it is let go, and the renderer's access to texture memory.
#pragma once

#include <cstdint>

struct ID3D11Device;
struct ID3D11Texture2D;

namespace D3D11StandIn
{
void SetQueuePaused(ID3D11Device* Device, bool bPaused);
// Waits until the device's queue has run everything issued so far.
void FinishQueuedWork(ID3D11Device* Device);
// Waits until the device's queue has run everything issued so far that reads or writes the
// texture (a copy from it, into it, or an update of it); other work may still be pending.
void FinishQueuedWorkOn(ID3D11Device* Device, ID3D11Texture2D* Texture);
// The texture's pixel memory, rows RowPitch bytes apart: the stand-in renderer draws there
// directly, as the GPU would, after FinishQueuedWorkOn and before issuing anything after it.
uint8_t* TexturePixels(ID3D11Texture2D* Texture, unsigned* OutRowPitch);
// Bytes per pixel of a format, 0 for formats without a fixed size.
unsigned BytesPerPixel(int DxgiFormat);
} // namespace D3D11StandIn
