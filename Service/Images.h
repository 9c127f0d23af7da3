// Images the service writes for people to look at: composited frames as PNG files, and a contact
// sheet of several cameras' frames with their figures printed under them.
#pragma once

#include "Compositor.h"

#include <string>
#include <vector>

namespace ServicePeer
{
// False when the file cannot be written.
// False when the file cannot be written; Why, when given, then says why (the system's text).
bool WritePng(const FImage& Image, const std::string& Path, std::string* Why = nullptr);
// Reads an 8-bit RGB or RGBA PNG as RGBA; false when it is not one.
bool ReadPng(const std::string& Path, FImage& Out);

// The image shrunk to Width pixels across (height in proportion), each pixel the mean of the
// pixels it covers.
FImage Shrink(const FImage& Image, int Width);

struct FSheetRow
{
    std::string Title;
    std::vector<std::string> Lines;
    std::vector<FImage> Thumbnails;
    std::vector<std::string> Captions;
};

// Rows of thumbnails, each row with its title above and its lines of figures below. Text needs
// FreeType and the DejaVu font; without them the sheet has the pictures only (and says so once).
FImage ContactSheet(const std::string& Heading, const std::vector<FSheetRow>& Rows);
} // namespace ServicePeer
