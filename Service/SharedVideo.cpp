/*
 * Keeps the shared textures of the listed video inputs, cameras and viewfinders, and fills them
 * with a generated person's picture. The List calls run on the caller's thread. Under Lock they
 * replace the records kept for one kind of list and create, through Make, any texture that is new
 * or has a new size. They then release Lock and have WithFirstFrame draw a frame, so the new
 * textures are not empty. A thread started by the constructor calls WriteFrame once per frame
 * period until the destructor sets bStop. WriteFrame copies the records under Lock, draws without
 * it, and holds WriteLock so that only one frame at a time is drawn into the reused pixel buffers.
 */
#include "SharedVideo.h"

#include "ProgramText.h"

#include <cstdio>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>

namespace ServicePeer
{
namespace
{
constexpr int HalfRgba = 10; // R16G16B16A16_FLOAT
constexpr int Depth32 = 41;  // R32_FLOAT
// Where no person covers a camera's pixel its foreground is cut at the user's distance: the demo's
// headset stands 2.5 m in front of its front camera, where the video's person stands too.
constexpr float UserDistanceCm = 250.0f;

// Converts a float to the bits of a half float in three cases: magnitudes too large for a half
// (including infinity and NaN), magnitudes below the smallest normal half, and the rest. The small
// case lets the float adder do the rounding: it adds a fixed float and then subtracts that float's
// bits.
uint16_t FloatToHalf(float Value)
{
    uint32_t Bits;
    std::memcpy(&Bits, &Value, sizeof Bits);
    // The sign moves from bit 31 to bit 15 and is then cleared from Bits, so the range tests below
    // compare magnitudes only.
    const uint32_t Sign = (Bits >> 16) & 0x8000u;
    Bits &= 0x7FFFFFFFu;
    if (Bits >= 0x47800000u)
    {
        return static_cast<uint16_t>(Sign | (Bits > 0x7F800000u ? 0x7E00u : 0x7C00u));
    }
    if (Bits < 0x38800000u)
    {
        float Magic;
        const uint32_t MagicBits = 0x3F000000u;
        std::memcpy(&Magic, &MagicBits, sizeof Magic);
        float Scaled;
        std::memcpy(&Scaled, &Bits, sizeof Scaled);
        Scaled += Magic;
        uint32_t Out;
        std::memcpy(&Out, &Scaled, sizeof Out);
        return static_cast<uint16_t>(Sign | (Out - MagicBits));
    }
    // The rest are rebased and shifted down 13 bits; adding the lowest kept bit makes an exact
    // half-way value round to the even neighbour.
    const uint32_t Odd = (Bits >> 13) & 1u;
    return static_cast<uint16_t>(Sign | ((Bits - 0x38000000u + 0xFFFu + Odd) >> 13));
}

// Each sRGB byte as a half float of its linear value, made once.
const std::array<uint16_t, 256>& SrgbToLinearHalf()
{
    // A function-local static is initialised only once, even when several threads reach it
    // together, so WriteFrame can call this for every pixel cheaply.
    static const std::array<uint16_t, 256> Table = [] {
        std::array<uint16_t, 256> Out{};
        for (int Value = 0; Value < 256; ++Value)
        {
            const float S = Value / 255.0f;
            // The sRGB curve is linear below the knee and a 2.4 power above it; for example, byte
            // 0 gives 0 and byte 255 gives 1.0.
            Out[static_cast<size_t>(Value)] = FloatToHalf(S <= 0.04045f ? S / 12.92f : std::pow((S + 0.055f) / 1.055f, 2.4f));
        }
        return Out;
    }();
    return Table;
}
} // namespace

// Thread is the last member declared, so it starts only after Lock, Changed, bStop, the maps and
// the picture buffers are constructed; Loop uses all of them.
FSharedVideo::FSharedVideo(FTextureStore& InStore) : Store(InStore), Thread([this] { Loop(); })
{
}

// bStop is set under Lock so that Loop's wait predicate cannot miss it between its check and its
// sleep. The join lets any frame being drawn finish before the members it uses are destroyed.
FSharedVideo::~FSharedVideo()
{
    {
        std::lock_guard<std::mutex> Guard(Lock);
        bStop = true;
    }
    Changed.notify_all();
    Thread.join();
}

// Called with Lock held. A texture already made at the same size is left alone and counts as
// success, with no packet. Otherwise it is created with one zero pixel of 8 bytes for the
// half-float format, or 4 for any other, and its description is appended to Made. A failed create
// leaves Sizes unchanged, so the next listing tries again.
bool FSharedVideo::Make(const std::string& Id, int Width, int Height, int Format, std::vector<quorvel::thrift::SharedTexPacket>& Made)
{
    const auto Size = std::make_pair(Width, Height);
    auto Known = Sizes.find(Id);
    if (Known != Sizes.end() && Known->second == Size)
    {
        return true;
    }
    FTextureSpec Spec;
    Spec.Id = Id;
    Spec.Width = static_cast<uint32_t>(Width);
    Spec.Height = static_cast<uint32_t>(Height);
    Spec.Format = static_cast<uint32_t>(Format);
    Spec.Pixel.assign(Format == HalfRgba ? 8 : 4, 0);
    if (!Store.Create(Spec))
    {
        return false;
    }
    Sizes[Id] = Size;
    quorvel::thrift::SharedTexPacket Packet;
    Packet.id = Id;
    Packet.info = Store.Describe(Id);
    Made.push_back(Packet);
    return true;
}

// Inputs missing from Records are dropped. The colour and depth sizes are constants, so each id's
// two textures are made only the first time the id is listed.
std::vector<quorvel::thrift::SharedTexPacket> FSharedVideo::ListVideoInputs(const std::vector<quorvel::data::VideoInput>& Records)
{
    std::vector<quorvel::thrift::SharedTexPacket> Made;
    std::unique_lock<std::mutex> Guard(Lock);
    std::map<std::string, std::vector<std::string>> Now;
    for (const quorvel::data::VideoInput& Record : Records)
    {
        auto Old = VideoInputs.find(Record.identifier);
        // A record without projectToCameras keeps the cameras it had before, or none if it is new.
        Now[Record.identifier] = Record.__isset.projectToCameras ? Record.projectToCameras
                                 : Old != VideoInputs.end()      ? Old->second
                                                                 : std::vector<std::string>{};
        Make(Record.identifier + "_latest_color", VideoWidth, VideoHeight, HalfRgba, Made);
        Make(Record.identifier + "_latest_depth", DepthWidth, DepthHeight, Depth32, Made);
    }
    VideoInputs = std::move(Now);
    // Lock is released before WithFirstFrame because WriteFrame takes Lock itself, and std::mutex
    // is not recursive.
    Guard.unlock();
    return WithFirstFrame(std::move(Made));
}

std::vector<quorvel::thrift::SharedTexPacket> FSharedVideo::ListCameras(const std::vector<quorvel::data::VirtualCamera>& Records)
{
    std::vector<quorvel::thrift::SharedTexPacket> Made;
    std::unique_lock<std::mutex> Guard(Lock);
    std::map<std::string, std::pair<int, int>> Now;
    for (const quorvel::data::VirtualCamera& Record : Records)
    {
        auto Old = Cameras.find(Record.identifier);
        // An unset width or height keeps the camera's earlier value. A new camera starts at 0 x 0,
        // which skips its texture until both sides are known.
        std::pair<int, int> Size = Old != Cameras.end() ? Old->second : std::make_pair(0, 0);
        if (Record.__isset.renderResolutionWidth)
        {
            Size.first = Record.renderResolutionWidth;
        }
        if (Record.__isset.renderResolutionHeight)
        {
            Size.second = Record.renderResolutionHeight;
        }
        Now[Record.identifier] = Size;
        // WriteFrame checks the same 1 to 16384 range, so a camera outside it keeps its size here
        // but gets no cutoff texture and no picture.
        if (Size.first > 0 && Size.second > 0 && Size.first <= 16384 && Size.second <= 16384)
        {
            Make(Record.identifier + "_fg_cutoff", Size.first, Size.second, Depth32, Made);
        }
    }
    Cameras = std::move(Now);
    // The viewfinder shows the first camera of the list, whichever camera's frames come first.
    const std::string First = Records.empty() ? std::string() : Records.front().identifier;
    // A change of camera drops the old composite, so SetViewImage logs the new camera and
    // WantsViewImage asks for a picture at once. An empty list leaves no camera viewed.
    if (First != ViewCamera)
    {
        ViewCamera = First;
        ViewImage.reset();
    }
    Guard.unlock();
    return WithFirstFrame(std::move(Made));
}

std::vector<quorvel::thrift::SharedTexPacket> FSharedVideo::ListViewfinders(const std::vector<quorvel::data::Viewfinder>& Records)
{
    std::vector<quorvel::thrift::SharedTexPacket> Made;
    std::unique_lock<std::mutex> Guard(Lock);
    // The set is replaced, not merged: a viewfinder missing from Records no longer gets frames.
    Viewfinders.clear();
    for (const quorvel::data::Viewfinder& Record : Records)
    {
        Viewfinders.insert(Record.identifier);
        Make(Record.identifier + "_view", VideoWidth, VideoHeight, HalfRgba, Made);
    }
    Guard.unlock();
    return WithFirstFrame(std::move(Made));
}

std::set<std::string> FSharedVideo::ProjectedCameras()
{
    std::lock_guard<std::mutex> Guard(Lock);
    std::set<std::string> Out;
    // Collects the union of every input's target cameras; a camera named by two inputs appears
    // once.
    for (const auto& [Id, Targets] : VideoInputs)
    {
        Out.insert(Targets.begin(), Targets.end());
    }
    return Out;
}

void FSharedVideo::SetViewImage(const std::string& Camera, const FImage& Image)
{
    std::lock_guard<std::mutex> Guard(Lock);
    if (!ViewCamera.empty() && Camera == ViewCamera)
    {
        if (!ViewImage)
        {
            // ViewImage is null only before the first composite for the current camera, so this
            // logs once per change of viewed camera.
            std::printf("quorvel-service: the viewfinder shows camera %s\n", QuorvelProgramText::Shown(Camera).c_str());
            std::fflush(stdout);
        }
        // The copy is held through a pointer to const, so WriteFrame can take it under Lock by
        // copying only the pointer and read it after releasing Lock.
        ViewImage = std::make_shared<const FImage>(Image);
        ViewImageTime = std::chrono::steady_clock::now();
    }
}

bool FSharedVideo::WantsViewImage(const std::string& Camera)
{
    std::lock_guard<std::mutex> Guard(Lock);
    // With VideoRate 30 the period is 33333 microseconds. The viewed camera is always wanted while
    // it has not yet given a composite.
    const auto Period = std::chrono::microseconds(1000000 / VideoRate);
    return !Viewfinders.empty() && !ViewCamera.empty() && Camera == ViewCamera &&
           (!ViewImage || std::chrono::steady_clock::now() - ViewImageTime >= Period);
}

std::vector<quorvel::thrift::SharedTexPacket> FSharedVideo::WithFirstFrame(std::vector<quorvel::thrift::SharedTexPacket> Made)
{
    // A texture is announced with a picture in it: a game that reads it at once sees the video.
    if (!Made.empty())
    {
        // Called without Lock held. If the video thread is drawing a frame, this waits for it on
        // WriteLock.
        WriteFrame(SecondsOfDay());
    }
    return Made;
}

double FSharedVideo::SecondsOfDay()
{
    const auto Now = std::chrono::system_clock::now().time_since_epoch();
    // Counts seconds since the system clock's epoch, wrapped at 86400; for example, 90000 seconds
    // gives 3600.
    return std::fmod(std::chrono::duration<double>(Now).count(), 86400.0);
}

void FSharedVideo::WriteFrame(double Seconds)
{
    // WriteLock is held for the whole frame because the pictures below are members that both the
    // video thread and WithFirstFrame use. Lock is held only while the records are copied, so List
    // calls are not held up by drawing.
    std::lock_guard<std::mutex> Writing(WriteLock);
    std::unique_lock<std::mutex> Guard(Lock);
    const auto Inputs = VideoInputs;
    const auto Cams = Cameras;
    const auto Views = Viewfinders;
    const std::shared_ptr<const FImage> View = ViewImage;
    Guard.unlock();
    const FPersonVideo Person(Seconds);
    const float VideoAspect = static_cast<float>(VideoWidth) / VideoHeight;
    if (!Inputs.empty())
    {
        // Only where the person may be: the rest of the picture stays empty (all zero).
        ColorPicture.Reset(VideoWidth, VideoHeight, 4, 0);
        ColorPicture.Redraw(Person, [&](int Y, int X0, int X1, uint16_t* Row) {
            for (int X = X0; X < X1; ++X)
            {
                float R, G, B, A;
                // Colour is sampled at pixel centres; for example, X 0 of 640 is sampled at 0.5 /
                // 640.
                Person.Sample((X + 0.5f) / VideoWidth, (Y + 0.5f) / VideoHeight, VideoAspect, R, G, B, A);
                uint16_t* Pixel = Row + static_cast<size_t>(X) * 4;
                Pixel[0] = FloatToHalf(R);
                Pixel[1] = FloatToHalf(G);
                Pixel[2] = FloatToHalf(B);
                Pixel[3] = FloatToHalf(A);
            }
        });
        // Depth texel (x, y) is the depth at (x / (w - 1), y / (h - 1)) across the picture: where the
        // game's grid puts its vertex for that texel.
        std::vector<float>& Depth = DepthPixels;
        Depth.resize(static_cast<size_t>(DepthWidth) * DepthHeight);
        for (int Y = 0; Y < DepthHeight; ++Y)
        {
            for (int X = 0; X < DepthWidth; ++X)
            {
                // Depth is sampled at corner positions instead: X 0 gives 0 and X 159 gives
                // exactly 1.0.
                Depth[static_cast<size_t>(Y) * DepthWidth + X] =
                    Person.Depth(static_cast<float>(X) / (DepthWidth - 1), static_cast<float>(Y) / (DepthHeight - 1), VideoAspect);
            }
        }
        for (const auto& [Id, Targets] : Inputs)
        {
            // Every input gets the same pictures. The colour row pitch is 640 pixels of four
            // 2-byte halves, which is 5120 bytes.
            Store.Write(Id + "_latest_color", ColorPicture.Data(), VideoWidth, VideoHeight, VideoWidth * 8);
            Store.Write(Id + "_latest_depth", Depth.data(), DepthWidth, DepthHeight, DepthWidth * 4);
        }
    }
    for (const auto& [Id, Size] : Cams)
    {
        const auto [Width, Height] = Size;
        if (Width <= 0 || Height <= 0 || Width > 16384 || Height > 16384)
        {
            continue;
        }
        const float Aspect = static_cast<float>(Width) / Height;
        TPersonPicture<float>& Cutoff = CutoffPictures[Id];
        // Every texel starts at 250 cm. Only pixels where Person.Depth is positive are
        // overwritten, in centimetres, so 1.8 m becomes 180.
        Cutoff.Reset(Width, Height, 1, UserDistanceCm);
        Cutoff.Redraw(Person, [&](int Y, int X0, int X1, float* Row) {
            for (int X = X0; X < X1; ++X)
            {
                const float Metres = Person.Depth((X + 0.5f) / Width, (Y + 0.5f) / Height, Aspect);
                if (Metres > 0.0f)
                {
                    Row[X] = Metres * 100.0f;
                }
            }
        });
        // If this camera's texture has been made again at another size since the copy under Lock,
        // Write declines and the camera skips this frame.
        Store.Write(Id + "_fg_cutoff", Cutoff.Data(), Width, Height, static_cast<uint32_t>(Width) * 4);
    }
    // No picture kept for a camera no longer listed.
    for (auto It = CutoffPictures.begin(); It != CutoffPictures.end();)
    {
        // erase returns the element after the one removed, so the loop can go on from there.
        It = Cams.count(It->first) != 0 ? std::next(It) : CutoffPictures.erase(It);
    }
    if (!Views.empty())
    {
        // The latest composite, fitted into the view texture; dark grey until there is one.
        std::vector<uint16_t>& Pixels = ViewPixels;
        const bool bComposite = View && View->Width > 0 && View->Height > 0;
        // A composite covers every pixel's colour and leaves alpha at 1, as the grey did.
        if (!bComposite || Pixels.size() != static_cast<size_t>(VideoWidth) * VideoHeight * 4)
        {
            // Dark grey is 0.02 linear in each colour channel; every fourth half, the alpha, is
            // then set to 1.
            Pixels.assign(static_cast<size_t>(VideoWidth) * VideoHeight * 4, FloatToHalf(0.02f));
            for (size_t I = 3; I < Pixels.size(); I += 4)
            {
                Pixels[I] = FloatToHalf(1.0f);
            }
        }
        if (bComposite)
        {
            for (int Y = 0; Y < VideoHeight; ++Y)
            {
                for (int X = 0; X < VideoWidth; ++X)
                {
                    // Scales by nearest neighbour with integer division; with a 1920-wide
                    // composite, X 1 of 640 reads source column 3. Only the first three bytes of
                    // each source pixel are read, and they are taken as sRGB.
                    const uint8_t* Source = View->At(X * View->Width / VideoWidth, Y * View->Height / VideoHeight);
                    uint16_t* Pixel = &Pixels[(static_cast<size_t>(Y) * VideoWidth + X) * 4];
                    const auto& Linear = SrgbToLinearHalf();
                    Pixel[0] = Linear[Source[0]];
                    Pixel[1] = Linear[Source[1]];
                    Pixel[2] = Linear[Source[2]];
                }
            }
        }
        for (const std::string& Id : Views)
        {
            // Every viewfinder gets the same pixels.
            Store.Write(Id + "_view", Pixels.data(), VideoWidth, VideoHeight, VideoWidth * 8);
        }
    }
}

void FSharedVideo::Loop()
{
    auto Next = std::chrono::steady_clock::now();
    const auto Period = std::chrono::microseconds(1000000 / VideoRate);
    while (true)
    {
        {
            std::unique_lock<std::mutex> Guard(Lock);
            // wait_until returns true only once bStop is set. A timeout returns false and a frame
            // is drawn; a notify without bStop goes back to waiting.
            if (Changed.wait_until(Guard, Next, [this] { return bStop; }))
            {
                return;
            }
        }
        // Next advances by a fixed step rather than from the current time, so one late frame does
        // not shift later ones. If drawing falls behind, the following waits return at once until
        // it catches up.
        Next += Period;
        WriteFrame(SecondsOfDay());
    }
}
} // namespace ServicePeer
