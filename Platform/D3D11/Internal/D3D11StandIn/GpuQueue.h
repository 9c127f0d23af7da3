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
// The same for a caller that only reads (a material's texture). The two above count as a change
// of the texture, since their caller may write; this does not.
const uint8_t* TexturePixelsToRead(ID3D11Texture2D* Texture, unsigned* OutRowPitch);
// The texture's identity among all made in the process, and how many times its pixels have
// changed: together, whether it still holds what it held when last read.
void TextureVersion(ID3D11Texture2D* Texture, uint64_t* OutSerial, uint64_t* OutWrites);
// How many copies the device has left out because neither texture had changed since the last
// copy between them (its copies run on the CPU here, where a GPU's take microseconds).
uint64_t CopiesLeftOut(ID3D11Device* Device);
// Clears the texture to the pixel (Bytes long) as a GPU's fast clear does, in order with the
// queued work: the memory is written only where it is read before it is written over, or, for a
// shared texture, when its device's context is flushed (as another process sees a shared
// texture's writes on the real platform).
void ClearLater(ID3D11Texture2D* Texture, const void* Pixel, unsigned Bytes);
// Bytes per pixel of a format, 0 for formats without a fixed size.
unsigned BytesPerPixel(int DxgiFormat);
} // namespace D3D11StandIn
