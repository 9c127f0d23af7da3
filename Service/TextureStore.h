// The textures the service shares with the game, and the reading of textures the game shares.
#pragma once

#include "Records.h"

#include <d3d11.h>

#include <map>
#include <mutex>
#include <string>

namespace ServicePeer
{
struct FTextureSpec
{
    std::string Id;
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint32_t Format = 0;
    std::vector<uint8_t> Pixel; // one pixel's bytes, repeated over the texture
};

// Reads the scenario's "textures" list; throws FScenarioError.
std::vector<FTextureSpec> ParseTextures(const Json& Document);

class FTextureStore
{
public:
    // Textures read back from the game are written to DumpDir when it is not empty.
    explicit FTextureStore(std::string InDumpDir);
    ~FTextureStore();

    // Makes the texture, replacing one of the same name (which then gets a new handle).
    bool Create(const FTextureSpec& Spec);
    // New pixels for a texture this service shares: Width x Height, rows RowPitch apart; refused
    // (false) when the texture is not of that size.
    bool Write(const std::string& Id, const void* Pixels, int Width, int Height, uint32_t RowPitch);
    // The description of a texture this service shares; all zero for an unknown name.
    quorvel::thrift::SharedTex Describe(const std::string& Id);
    // Opens a texture the game announced and reads its pixels: what the log records of it.
    Json ReadAnnounced(const std::string& Id, const quorvel::thrift::SharedTex& Texture);

private:
    std::mutex Lock;
    ID3D11Device* Device = nullptr;
    ID3D11DeviceContext* Context = nullptr;
    std::map<std::string, std::pair<ID3D11Texture2D*, quorvel::thrift::SharedTex>> Shared;
    std::string DumpDir;
};
} // namespace ServicePeer
