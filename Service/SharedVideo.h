// The textures the service shares with the game, as the compositing service does: per video input
// its live video ("{id}_latest_color", "{id}_latest_depth"), per camera the per-pixel cutoff image
// of its foreground ("{id}_fg_cutoff"), per viewfinder an image to show ("{id}_view"). Made when
// the service lists the record, made again (new handle) when their size changes, and written at
// the video's rate on a thread of their own. Formats and units: Service/README.md.
#pragma once

#include "Compositor.h"
#include "QuorvelData_types.h"
#include "QuorvelTypes_types.h"
#include "TextureStore.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ServicePeer
{
class FSharedVideo
{
public:
    static constexpr int VideoWidth = 640;
    static constexpr int VideoHeight = 360;
    // The game makes one vertex per depth texel: a coarser depth image than colour keeps that mesh
    // small.
    static constexpr int DepthWidth = 160;
    static constexpr int DepthHeight = 90;
    static constexpr int VideoRate = 30;

    explicit FSharedVideo(FTextureStore& Store);
    ~FSharedVideo();

    // The lists the service has just sent the game. Each returns the textures made or made again,
    // which the caller announces to the game.
    std::vector<quorvel::thrift::SharedTexPacket> ListVideoInputs(const std::vector<quorvel::data::VideoInput>& Records);
    std::vector<quorvel::thrift::SharedTexPacket> ListCameras(const std::vector<quorvel::data::VirtualCamera>& Records);
    std::vector<quorvel::thrift::SharedTexPacket> ListViewfinders(const std::vector<quorvel::data::Viewfinder>& Records);
    // The cameras into which the game projects a video input: the person is in their render.
    std::set<std::string> ProjectedCameras();
    // A camera's latest composite: the viewfinders show the composites of the first camera that
    // gives one.
    void SetViewImage(const std::string& Camera, const FImage& Image);
    // Whether a composite of the camera would be shown: there are viewfinders, it is (or may
    // become) the camera they show, and the picture shown is older than a video frame.
    bool WantsViewImage(const std::string& Camera);

private:
    void Loop();
    bool Make(const std::string& Id, int Width, int Height, int Format, std::vector<quorvel::thrift::SharedTexPacket>& Made);
    void WriteFrame(double Seconds);
    std::vector<quorvel::thrift::SharedTexPacket> WithFirstFrame(std::vector<quorvel::thrift::SharedTexPacket> Made);
    static double SecondsOfDay();

    FTextureStore& Store;
    std::mutex Lock;
    std::condition_variable Changed;
    bool bStop = false;
    std::map<std::string, std::vector<std::string>> VideoInputs; // id -> projected cameras
    std::map<std::string, std::pair<int, int>> Cameras;          // id -> size
    std::set<std::string> Viewfinders;
    std::map<std::string, std::pair<int, int>> Sizes;            // texture -> size made
    std::shared_ptr<const FImage> ViewImage;
    std::string ViewCamera;
    std::chrono::steady_clock::time_point ViewImageTime;
    // The pictures of the last frame written, kept for the next: the same sizes every frame.
    // Frames are written one at a time (the video's own thread, and a texture's first picture).
    std::mutex WriteLock;
    TPersonPicture<uint16_t> ColorPicture;
    std::vector<float> DepthPixels;
    std::map<std::string, TPersonPicture<float>> CutoffPictures;
    std::vector<uint16_t> ViewPixels;
    std::thread Thread;
};
} // namespace ServicePeer
