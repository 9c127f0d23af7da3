/*
 * Draws text, fills and pastes rectangles, and moves RGBA images to and from PNG files. With these
 * it lays out a contact sheet: a heading, then for each row a title, thumbnails side by side with
 * a caption under each, and lines of text. ContactSheet measures every row first to size the
 * sheet, then draws with the same steps, so both passes must advance Y alike. Text goes through
 * FreeType faces from one fixed font file, and PNG goes through libpng.
 */
#include "Images.h"

#include <cerrno>
#include <cstring>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace ServicePeer
{
namespace
{
constexpr const char* FontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// One FreeType face at one size for the life of the program.
class FFont
{
public:
    // On any FreeType failure Face stays null, so IsReady is false and Draw leaves the image
    // unchanged.
    FFont(int InPixels) : Pixels(InPixels)
    {
        if (FT_Init_FreeType(&Library) != 0)
        {
            Library = nullptr;
            return;
        }
        if (FT_New_Face(Library, FontPath, 0, &Face) != 0 || FT_Set_Pixel_Sizes(Face, 0, static_cast<FT_UInt>(Pixels)) != 0)
        {
            Face = nullptr;
        }
    }
    ~FFont()
    {
        if (Face)
        {
            FT_Done_Face(Face);
        }
        if (Library)
        {
            FT_Done_FreeType(Library);
        }
    }
    bool IsReady() const { return Face != nullptr; }

    // Draws Text with its baseline at Y, from X; returns the pen's end.
    int Draw(FImage& Image, int X, int Y, const std::string& Text, const uint8_t Color[3])
    {
        if (!Face)
        {
            return X;
        }
        for (const unsigned char C : Text)
        {
            // Only ASCII is drawn: any byte of 0x80 or more shows as '?', so each byte of a
            // multi-byte UTF-8 character becomes its own '?'. A glyph that fails to load is
            // skipped without moving the pen.
            if (FT_Load_Char(Face, C < 0x80 ? C : '?', FT_LOAD_RENDER) != 0)
            {
                continue;
            }
            const FT_GlyphSlot Glyph = Face->glyph;
            const FT_Bitmap& Bitmap = Glyph->bitmap;
            for (unsigned Row = 0; Row < Bitmap.rows; ++Row)
            {
                for (unsigned Column = 0; Column < Bitmap.width; ++Column)
                {
                    // bitmap_left and bitmap_top place the glyph's bitmap relative to the pen and
                    // the baseline. Pixels falling off the image are skipped.
                    const int PX = X + Glyph->bitmap_left + static_cast<int>(Column);
                    const int PY = Y - Glyph->bitmap_top + static_cast<int>(Row);
                    if (PX < 0 || PY < 0 || PX >= Image.Width || PY >= Image.Height)
                    {
                        continue;
                    }
                    const float Cover = Bitmap.buffer[Row * static_cast<unsigned>(Bitmap.pitch) + Column] / 255.0f;
                    uint8_t* Pixel = Image.At(PX, PY);
                    for (int Channel = 0; Channel < 3; ++Channel)
                    {
                        // Blends toward Color by the glyph's coverage, rounded: a pixel of 24
                        // under ink 230 at half coverage becomes 127. Alpha is left as it was.
                        Pixel[Channel] = static_cast<uint8_t>(Pixel[Channel] + (Color[Channel] - Pixel[Channel]) * Cover + 0.5f);
                    }
                }
            }
            // advance.x is in 26.6 fixed point, so shifting by 6 keeps whole pixels.
            X += static_cast<int>(Glyph->advance.x >> 6);
        }
        return X;
    }

private:
    int Pixels;
    FT_Library Library = nullptr;
    FT_Face Face = nullptr;
};

// Fills the half-open box [X0, X1) by [Y0, Y1), clipped to the image, and makes those pixels
// opaque.
void Fill(FImage& Image, int X0, int Y0, int X1, int Y1, const uint8_t Color[3])
{
    for (int Y = std::max(0, Y0); Y < std::min(Image.Height, Y1); ++Y)
    {
        for (int X = std::max(0, X0); X < std::min(Image.Width, X1); ++X)
        {
            uint8_t* Pixel = Image.At(X, Y);
            Pixel[0] = Color[0];
            Pixel[1] = Color[1];
            Pixel[2] = Color[2];
            Pixel[3] = 255;
        }
    }
}

// Copies all four channels, cut off at Into's right and bottom edges.
void Paste(FImage& Into, const FImage& Image, int X0, int Y0)
{
    for (int Y = 0; Y < Image.Height && Y0 + Y < Into.Height; ++Y)
    {
        for (int X = 0; X < Image.Width && X0 + X < Into.Width; ++X)
        {
            std::copy_n(Image.At(X, Y), 4, Into.At(X0 + X, Y0 + Y));
        }
    }
}
} // namespace

bool WritePng(const FImage& Image, const std::string& Path, std::string* Why)
{
    // Why is set only for an empty image or a file that won't open. The libpng failures below
    // return false and leave it as it was.
    auto Fail = [Why](const std::string& Reason) {
        if (Why)
        {
            *Why = Reason;
        }
        return false;
    };
    if (Image.Width <= 0 || Image.Height <= 0)
    {
        return Fail("the image is empty");
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> File(std::fopen(Path.c_str(), "wb"), &std::fclose);
    if (!File)
    {
        return Fail(std::strerror(errno));
    }
    png_structp Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop Info = Png ? png_create_info_struct(Png) : nullptr;
    if (!Info)
    {
        png_destroy_write_struct(&Png, nullptr);
        return false;
    }
    // libpng jumps back here on any error after this point. The structs are freed, and the file is
    // closed by its unique_ptr.
    if (setjmp(png_jmpbuf(Png)))
    {
        png_destroy_write_struct(&Png, &Info);
        return false;
    }
    png_init_io(Png, File.get());
    // Frames are written while the game runs: fast compression over small files.
    png_set_compression_level(Png, 3);
    png_set_IHDR(Png, Info, static_cast<png_uint_32>(Image.Width), static_cast<png_uint_32>(Image.Height), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_sRGB(Png, Info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_write_info(Png, Info);
    for (int Y = 0; Y < Image.Height; ++Y)
    {
        png_write_row(Png, const_cast<png_bytep>(Image.At(0, Y)));
    }
    png_write_end(Png, nullptr);
    png_destroy_write_struct(&Png, &Info);
    return true;
}

bool ReadPng(const std::string& Path, FImage& Out)
{
    png_image Image{};
    Image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&Image, Path.c_str()))
    {
        return false;
    }
    // Asking for RGBA makes libpng convert any source format. A stride of 0 reads packed rows, and
    // Out is replaced only once the whole read has succeeded.
    Image.format = PNG_FORMAT_RGBA;
    FImage Read(static_cast<int>(Image.width), static_cast<int>(Image.height));
    if (!png_image_finish_read(&Image, nullptr, Read.Pixels.data(), 0, nullptr))
    {
        png_image_free(&Image);
        return false;
    }
    Out = std::move(Read);
    return true;
}

FImage Shrink(const FImage& Image, int Width)
{
    // The width is kept between 1 and the source width, so the image is never enlarged. The height
    // keeps the aspect: 1920 by 1080 shrunk to 320 gives 180.
    Width = std::max(1, std::min(Width, Image.Width));
    const int Height = std::max(1, static_cast<int>(static_cast<long long>(Image.Height) * Width / Image.Width));
    FImage Out(Width, Height);
    for (int Y = 0; Y < Height; ++Y)
    {
        const int SY0 = Y * Image.Height / Height;
        // Each output pixel averages the source box it covers, which is at least one pixel wide
        // and high. From 1920 to 320, the first box spans columns 0 to 5. The sum is rounded to
        // the nearest value.
        const int SY1 = std::max(SY0 + 1, (Y + 1) * Image.Height / Height);
        for (int X = 0; X < Width; ++X)
        {
            const int SX0 = X * Image.Width / Width;
            const int SX1 = std::max(SX0 + 1, (X + 1) * Image.Width / Width);
            unsigned Sum[4] = {0, 0, 0, 0};
            for (int SY = SY0; SY < SY1; ++SY)
            {
                for (int SX = SX0; SX < SX1; ++SX)
                {
                    const uint8_t* P = Image.At(SX, SY);
                    for (int C = 0; C < 4; ++C)
                    {
                        Sum[C] += P[C];
                    }
                }
            }
            const unsigned Count = static_cast<unsigned>((SY1 - SY0) * (SX1 - SX0));
            uint8_t* P = Out.At(X, Y);
            for (int C = 0; C < 4; ++C)
            {
                P[C] = static_cast<uint8_t>((Sum[C] + Count / 2) / Count);
            }
        }
    }
    return Out;
}

FImage ContactSheet(const std::string& Heading, const std::vector<FSheetRow>& Rows)
{
    constexpr int Margin = 16;
    constexpr int Gap = 8;
    constexpr int LineHeight = 18;
    constexpr int TitleHeight = 24;
    // Both faces are made on the first call and kept for the program's life. The missing-font
    // warning goes to standard error only once.
    static FFont Text(14);
    static FFont Title(18);
    static bool bToldNoFont = false;
    if (!Text.IsReady() && !bToldNoFont)
    {
        bToldNoFont = true;
        std::fprintf(stderr, "quorvel-service: no font at %s: the contact sheet has no text\n", FontPath);
    }
    // A sheet is at least 640 wide. A row of two 320-wide thumbnails needs 16 + 2 × 328 + 16 =
    // 688.
    int Width = 640;
    int Height = Margin + TitleHeight + Gap;
    for (const FSheetRow& Row : Rows)
    {
        int RowWidth = Margin;
        int Tallest = 0;
        for (const FImage& Thumbnail : Row.Thumbnails)
        {
            RowWidth += Thumbnail.Width + Gap;
            Tallest = std::max(Tallest, Thumbnail.Height);
        }
        Width = std::max(Width, RowWidth + Margin);
        // Each row's height is its title, the tallest thumbnail, one line for captions, its text
        // lines and two gaps. One row of 180-high thumbnails with two lines gives 24 + 180 + 18 +
        // 36 + 16 = 274. With 48 above and 16 below, the sheet is 338 high.
        Height += TitleHeight + Tallest + LineHeight + static_cast<int>(Row.Lines.size()) * LineHeight + 2 * Gap;
    }
    Height += Margin;
    FImage Sheet(Width, Height);
    const uint8_t Background[3] = {24, 26, 30};
    const uint8_t Ink[3] = {230, 232, 235};
    const uint8_t Dim[3] = {150, 155, 165};
    Fill(Sheet, 0, 0, Width, Height, Background);
    int Y = Margin;
    Title.Draw(Sheet, Margin, Y + 18, Heading, Ink);
    Y += TitleHeight + Gap;
    for (const FSheetRow& Row : Rows)
    {
        Title.Draw(Sheet, Margin, Y + 18, Row.Title, Ink);
        Y += TitleHeight;
        int X = Margin;
        int Tallest = 0;
        for (size_t I = 0; I < Row.Thumbnails.size(); ++I)
        {
            const FImage& Thumbnail = Row.Thumbnails[I];
            Paste(Sheet, Thumbnail, X, Y);
            // Captions beyond the number of thumbnails are ignored, and a thumbnail without a
            // caption gets none.
            if (I < Row.Captions.size())
            {
                Text.Draw(Sheet, X, Y + Thumbnail.Height + 14, Row.Captions[I], Dim);
            }
            X += Thumbnail.Width + Gap;
            Tallest = std::max(Tallest, Thumbnail.Height);
        }
        Y += Tallest + LineHeight + Gap;
        for (const std::string& Line : Row.Lines)
        {
            Text.Draw(Sheet, Margin, Y + 13, Line, Ink);
            Y += LineHeight;
        }
        Y += Gap;
    }
    return Sheet;
}
} // namespace ServicePeer
