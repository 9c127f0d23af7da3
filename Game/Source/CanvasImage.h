// Writes a camera's composed canvas as a PNG image, for a person to look at.
#pragma once

#include <string>

class UTextureRenderTarget2D;

namespace QuorvelDemo
{
// The target's pixels as 8-bit RGBA, alpha kept, colour as stored (linear, premultiplied)
// encoded for display with the sRGB curve. False, with the reason in Why, when the target's pixels
// or the file cannot be had.
bool WritePng(UTextureRenderTarget2D* Target, const std::string& Path, std::string& Why);
} // namespace QuorvelDemo
