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
// The same for a caller that touches rows [FirstRow, EndRow) only; with bOverwritten, it writes
// every pixel of them before reading any, so a clear still pending there is dropped unwritten.
uint8_t* TexturePixelsOfRows(ID3D11Texture2D* Texture, unsigned* OutRowPitch, unsigned FirstRow, unsigned EndRow, bool bOverwritten);
// Clears the texture to the pixel (Bytes long) as a GPU's fast clear does, in order with the
// queued work: the memory is written only where it is read before it is written over, or, for a
// shared texture, when its device's context is flushed (as another process sees a shared
// texture's writes on the real platform).
void ClearLater(ID3D11Texture2D* Texture, const void* Pixel, unsigned Bytes);
// Bytes per pixel of a format, 0 for formats without a fixed size.
unsigned BytesPerPixel(int DxgiFormat);
} // namespace D3D11StandIn
