/*
 * Creates shareable GPU textures, keeps each one under its id together with the description
 * announced for it, writes pixels into them, and reads an announced texture back through its
 * handle. ParseTextures reads texture specs from a JSON document and checks each spec's sides,
 * format and single fill pixel. Create builds a texture filled with that pixel and replaces any
 * texture with the same id; Write and Describe look textures up by id. Lock guards the id map and
 * every use of the device context, so callers on different threads are serialised. ReadAnnounced
 * reports an opened texture's size and an FNV-1a hash of its bytes, and can dump those bytes to a
 * file.
 */
#include "TextureStore.h"

#include "ProgramText.h"

#include "D3D11StandIn/GpuQueue.h"

#include <cstdio>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace ServicePeer
{
namespace
{
unsigned BytesPerPixel(uint32_t Format)
{
    // Returns 0 for a format the store cannot make; ParseTextures rejects a format that gives 0.
    return D3D11StandIn::BytesPerPixel(static_cast<int>(Format));
}

// Computes a 64-bit FNV-1a hash and prints it as 16 lowercase hex digits; Text has room for those
// digits and the terminator.
std::string Fnv1a(const std::vector<uint8_t>& Bytes)
{
    uint64_t Hash = 14695981039346656037ull;
    for (const uint8_t B : Bytes)
    {
        Hash = (Hash ^ B) * 1099511628211ull;
    }
    char Text[17];
    std::snprintf(Text, sizeof Text, "%016llx", static_cast<unsigned long long>(Hash));
    return Text;
}
} // namespace

// A document that is not an object, or has no 'textures', gives no specs; a 'textures' value that
// is not a list is an error. Each error names the entry by its index.
std::vector<FTextureSpec> ParseTextures(const Json& Document)
{
    std::vector<FTextureSpec> Specs;
    if (!Document.is_object() || !Document.contains("textures"))
    {
        return Specs;
    }
    if (!Document["textures"].is_array())
    {
        throw FScenarioError("'textures' must be a list");
    }
    for (const Json& Item : Document["textures"])
    {
        FTextureSpec Spec;
        const std::string Where = "texture " + std::to_string(Specs.size());
        auto Field = [&](const char* Key) -> const Json& {
            if (!Item.is_object() || !Item.contains(Key))
            {
                throw FScenarioError(Where + ": missing '" + Key + "'");
            }
            return Item[Key];
        };
        // Runs one field's reader and prefixes any error with the field path, as in 'texture
        // 2.width: ...'. An error that already starts with the entry's name, such as a missing
        // field reported by Field, is passed on unchanged so it is not prefixed twice.
        auto Read = [&](const char* Key, auto Reader) {
            try
            {
                Reader(Field(Key));
            }
            catch (const FScenarioError& Error)
            {
                if (std::string(Error.what()).rfind(Where, 0) == 0)
                {
                    throw;
                }
                throw FScenarioError(Where + "." + Key + ": " + Error.what());
            }
        };
        Read("id", [&](const Json& V) { Spec.Id = Get<std::string>(V); });
        Read("width", [&](const Json& V) { Spec.Width = Get<uint32_t>(V); });
        Read("height", [&](const Json& V) { Spec.Height = Get<uint32_t>(V); });
        Read("format", [&](const Json& V) { Spec.Format = Get<uint32_t>(V); });
        Read("pixel", [&](const Json& V) { Spec.Pixel = Get<std::vector<uint8_t>>(V); });
        for (const auto& [Key, Size] : {std::pair<const char*, uint32_t>{"width", Spec.Width}, {"height", Spec.Height}})
        {
            // Both sides must be at least 1 and at most the largest texture side Direct3D 11
            // accepts.
            if (Size == 0 || Size > D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION)
            {
                throw FScenarioError(Where + "." + Key + ": must be 1 to " + std::to_string(D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION));
            }
        }
        if (BytesPerPixel(Spec.Format) == 0)
        {
            throw FScenarioError(Where + ".format: not a supported format");
        }
        // Pixel must hold exactly one pixel of the format, because Create repeats it over the
        // whole texture.
        if (Spec.Pixel.size() != BytesPerPixel(Spec.Format))
        {
            throw FScenarioError(Where + ".pixel: must hold one pixel of the format (" + std::to_string(BytesPerPixel(Spec.Format)) +
                                 " bytes)");
        }
        Specs.push_back(std::move(Spec));
    }
    return Specs;
}

FTextureStore::FTextureStore(std::string InDumpDir) : DumpDir(std::move(InDumpDir))
{
    // Create, Write and ReadAnnounced test Device or Context for null before using them.
    D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &Device, nullptr, &Context);
}

FTextureStore::~FTextureStore()
{
    // Releases the reference Create kept for each texture, then the context and the device.
    for (auto& Entry : Shared)
    {
        Entry.second.first->Release();
    }
    if (Context)
    {
        Context->Release();
    }
    if (Device)
    {
        Device->Release();
    }
}

bool FTextureStore::Create(const FTextureSpec& Spec)
{
    std::vector<uint8_t> Pixels;
    // Repeats the one spec pixel Width x Height times; a 640 x 360 texture of 8-byte pixels takes
    // 1843200 bytes.
    Pixels.reserve(static_cast<size_t>(Spec.Width) * Spec.Height * Spec.Pixel.size());
    for (size_t I = 0; I < static_cast<size_t>(Spec.Width) * Spec.Height; ++I)
    {
        Pixels.insert(Pixels.end(), Spec.Pixel.begin(), Spec.Pixel.end());
    }
    D3D11_TEXTURE2D_DESC Desc{};
    Desc.Width = Spec.Width;
    Desc.Height = Spec.Height;
    Desc.MipLevels = 1;
    Desc.ArraySize = 1;
    Desc.Format = static_cast<DXGI_FORMAT>(Spec.Format);
    Desc.SampleDesc.Count = 1;
    Desc.Usage = D3D11_USAGE_DEFAULT;
    Desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
    // The shared flag lets GetSharedHandle below give a handle that another device can open, as
    // ReadAnnounced does.
    Desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED;
    // Rows are packed tightly, so the row pitch is Width times the pixel size, for example 640 x 8
    // = 5120 bytes.
    const D3D11_SUBRESOURCE_DATA Initial{Pixels.data(), static_cast<UINT>(Spec.Width * Spec.Pixel.size()), 0};
    ID3D11Texture2D* Texture = nullptr;
    if (!Device || FAILED(Device->CreateTexture2D(&Desc, &Initial, &Texture)))
    {
        return false;
    }
    IDXGIResource* Resource = nullptr;
    HANDLE Handle = nullptr;
    Texture->QueryInterface(__uuidof(IDXGIResource), reinterpret_cast<void**>(&Resource));
    Resource->GetSharedHandle(&Handle);
    Resource->Release();
    quorvel::thrift::SharedTex Description;
    // The handle travels as a 64-bit integer; ReadAnnounced turns it back into a HANDLE through
    // the same uintptr_t cast.
    Description.handle = static_cast<int64_t>(reinterpret_cast<uintptr_t>(Handle));
    Description.width = static_cast<int32_t>(Spec.Width);
    Description.height = static_cast<int32_t>(Spec.Height);
    Description.format = static_cast<int32_t>(Spec.Format);
    // Only the map update is locked here: a Direct3D 11 device, unlike its immediate context, may
    // be used from several threads.
    std::lock_guard<std::mutex> Guard(Lock);
    auto Old = Shared.find(Spec.Id);
    if (Old != Shared.end())
    {
        // An id made again, for example at a new size, releases its earlier texture.
        Old->second.first->Release();
    }
    Shared[Spec.Id] = {Texture, Description};
    return true;
}

bool FTextureStore::Write(const std::string& Id, const void* Pixels, int Width, int Height, uint32_t RowPitch)
{
    std::lock_guard<std::mutex> Guard(Lock);
    auto It = Shared.find(Id);
    // Unknown ids and a missing context report failure.
    if (It == Shared.end() || !Context)
    {
        return false;
    }
    // The texture may have been made again at another size since the pixels were drawn (a
    // camera's new resolution): they are left for the next frame rather than read past their end.
    if (It->second.second.width != Width || It->second.second.height != Height)
    {
        return false;
    }
    // Replaces the whole subresource (the box is null), so Pixels must hold Height rows of
    // RowPitch bytes. The depth pitch is unused for a 2D texture.
    Context->UpdateSubresource(It->second.first, 0, nullptr, Pixels, RowPitch, 0);
    return true;
}

quorvel::thrift::SharedTex FTextureStore::Describe(const std::string& Id)
{
    std::lock_guard<std::mutex> Guard(Lock);
    auto It = Shared.find(Id);
    // An unknown id gives a default-constructed description.
    return It == Shared.end() ? quorvel::thrift::SharedTex() : It->second.second;
}

Json FTextureStore::ReadAnnounced(const std::string& Id, const quorvel::thrift::SharedTex& Texture)
{
    std::lock_guard<std::mutex> Guard(Lock);
    ID3D11Texture2D* Opened = nullptr;
    // Opens the announced handle on this store's own device, so the result reflects what the
    // handle gives rather than the stored pointer.
    if (!Device || FAILED(Device->OpenSharedResource(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(Texture.handle)),
                                                     __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&Opened))))
    {
        return {{"opened", false}};
    }
    D3D11_TEXTURE2D_DESC Desc;
    Opened->GetDesc(&Desc);
    // A staging copy with CPU read access is made because only staging resources can be mapped for
    // reading.
    Desc.Usage = D3D11_USAGE_STAGING;
    Desc.BindFlags = 0;
    Desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    Desc.MiscFlags = 0;
    ID3D11Texture2D* Staging = nullptr;
    if (FAILED(Device->CreateTexture2D(&Desc, nullptr, &Staging)))
    {
        Opened->Release();
        return {{"opened", true}, {"read", false}};
    }
    Context->CopyResource(Staging, Opened);
    D3D11_MAPPED_SUBRESOURCE Mapped{};
    std::vector<uint8_t> Pixels;
    // Mapped rows may be padded past RowBytes. Copying just the first RowBytes of each row packs
    // the pixels tightly, so the hash does not depend on the driver's pitch. If Map fails, Pixels
    // stays empty and 'bytes' reports 0.
    const size_t RowBytes = static_cast<size_t>(Desc.Width) * BytesPerPixel(Desc.Format);
    if (SUCCEEDED(Context->Map(Staging, 0, D3D11_MAP_READ, 0, &Mapped)))
    {
        for (UINT Row = 0; Row < Desc.Height; ++Row)
        {
            const auto* Source = static_cast<const uint8_t*>(Mapped.pData) + static_cast<size_t>(Row) * Mapped.RowPitch;
            Pixels.insert(Pixels.end(), Source, Source + RowBytes);
        }
        Context->Unmap(Staging, 0);
    }
    Staging->Release();
    Opened->Release();
    Json Result{{"opened", true},
                {"width", Desc.Width},
                {"height", Desc.Height},
                {"format", static_cast<int>(Desc.Format)},
                {"bytes", Pixels.size()},
                {"fnv1a", Fnv1a(Pixels)}};
    if (!DumpDir.empty())
    {
        // The file name comes from the id through FileNameFor; the file is truncated and rewritten
        // on each read.
        const std::string Path = DumpDir + "/" + QuorvelProgramText::FileNameFor(Id) + ".raw";
        std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
        Out.write(reinterpret_cast<const char*>(Pixels.data()), static_cast<std::streamsize>(Pixels.size()));
        Out.close();
        // Only a file that was written is named in the log.
        if (Out)
        {
            Result["dump"] = Path;
        }
        else
        {
            Result["dumpFailed"] = Path + ": " + std::strerror(errno);
            std::fprintf(stderr, "quorvel-service: cannot write %s: %s\n", Path.c_str(), std::strerror(errno));
        }
    }
    return Result;
}
} // namespace ServicePeer
