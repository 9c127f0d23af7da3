/*
 * Draws the same captured scene a second way, with OpenGL ES 3 on Mesa's llvmpipe through a
 * surfaceless EGL display, giving a software reference picture and a time. The constructor makes
 * the display, the context and, for each of the four material kinds, a shading program and a
 * depth-only program. Load turns the captured primitives into vertex arrays, textures and per-draw
 * settings. Draw renders them into an off-screen half-float target and returns the seconds taken,
 * and ReadPixels returns that target top row first. Any step that fails sets Failure, after which
 * Load and Draw do nothing and ReadPixels returns zeros or nothing.
 */
#include "LlvmpipeReference.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>

namespace QuorvelBenchmarks
{
namespace
{
// The vertex stage; compiled once per material, KIND defined before it. The video's grid runs
// its material's vertex program here, as the renderer runs it: each vertex out along its pixel's
// ray to the depth the image gives (a texel without depth takes a neighbour's), in the mesh's
// frame, then into the world.
const char* const VertexShader = R"(
uniform mat4 WorldToClip;
#if KIND == 2
uniform highp sampler2D Depth;
uniform mat4 LocalToWorld;
uniform vec4 Color;
#endif
layout(location = 0) in vec3 Position;
layout(location = 1) in vec3 Normal;
layout(location = 2) in vec2 UV;
out vec3 World;
out vec3 WorldNormal;
out vec2 TexCoord;
// The depth pass and the colour pass must place every fragment alike.
invariant gl_Position;
void main()
{
#if KIND == 2
    ivec2 Size = max(textureSize(Depth, 0), ivec2(1));
    ivec2 At = ivec2(int(UV.x * float(Size.x - 1) + 0.5), int(UV.y * float(Size.y - 1) + 0.5));
    float Metres = texelFetch(Depth, clamp(At, ivec2(0), Size - 1), 0).r;
    for (int Near = 0; Near < 9 && !(Metres > 0.0); ++Near)
    {
        Metres = texelFetch(Depth, clamp(At + ivec2(Near % 3 - 1, Near / 3 - 1), ivec2(0), Size - 1), 0).r;
    }
    float Centimetres = Metres > 0.0 ? Metres * 100.0 : 0.0;
    vec3 Local = vec3(Centimetres, (2.0 * UV.x - 1.0) * Color.r * Centimetres, (1.0 - 2.0 * UV.y) * Color.g * Centimetres);
    World = (LocalToWorld * vec4(Local, 1.0)).xyz;
#else
    World = Position;
#endif
    WorldNormal = Normal;
    TexCoord = UV;
    gl_Position = WorldToClip * vec4(World, 1.0);
}
)";

// The renderer's shading, term by term: the demo's materials (painted and lit, a glowing lamp,
// the video projection cut by its coverage, a viewfinder's picture), sun and sky light, height
// fog, then the view's grading and the film curve. Compiled once per material, KIND defined
// before it; with DEPTH_ONLY, only what decides coverage.
const char* const FragmentShader = R"(
precision highp float;
uniform vec4 Color;
uniform float Checker;
uniform sampler2D Picture;
uniform bool Lit;
uniform bool HasSun;
uniform vec3 SunDirection;
uniform vec3 SunColor;
uniform vec3 Ambient;
uniform bool Fog;
uniform float FogDensity;
uniform float FogFalloff;
uniform float FogHeight;
uniform vec3 FogColor;
uniform vec3 ViewOrigin;
uniform bool FinalColor;
uniform float Exposure;
uniform vec3 Saturation;
uniform vec3 Gain;
in vec3 World;
in vec3 WorldNormal;
in vec2 TexCoord;
out vec4 Result;
vec3 ToneMap(vec3 X)
{
    X = max(X, 0.0);
    return clamp((X * (2.51 * X + 0.03)) / (X * (2.43 * X + 0.59) + 0.14), 0.0, 1.0);
}
void main()
{
    vec3 Base = vec3(0.0);
    vec3 Emissive = vec3(0.0);
#if KIND == 0
    vec3 Cells = floor(World / 50.0);
    int Cell = int(Cells.x) + int(Cells.y) + int(Cells.z);
    float Shade = (Checker > 0.0 && (Cell & 1) == 0) ? 1.0 - Checker : 1.0;
    Base = Color.rgb * Shade;
#elif KIND == 1
    Emissive = Color.rgb;
#elif KIND == 2
    vec4 Video = texture(Picture, TexCoord);
    if (Video.a < 0.5)
    {
        discard;
    }
    Emissive = Video.rgb / Video.a;
#else
    Emissive = texture(Picture, vec2(TexCoord.y, 1.0 - TexCoord.x)).rgb;
#endif
#ifdef DEPTH_ONLY
    Result = vec4(0.0);
#else
    vec3 C = Emissive;
#if KIND == 0
    vec3 N = normalize(WorldNormal);
    vec3 Light = Lit ? Ambient : vec3(1.0);
    if (Lit && HasSun)
    {
        Light += SunColor * max(0.0, -dot(N, SunDirection));
    }
    C += Base * Light;
#endif
    if (Fog)
    {
        float Density = FogDensity * exp(-FogFalloff * max(World.z - FogHeight, 0.0));
        float Amount = 1.0 - exp(-Density * length(World - ViewOrigin));
        C = mix(C, FogColor, Amount);
    }
    if (FinalColor)
    {
        C *= Exposure;
        float Luma = dot(C, vec3(0.2126, 0.7152, 0.0722));
        C = vec3(Luma) + (C - vec3(Luma)) * Saturation;
        C = ToneMap(C * Gain);
    }
    Result = vec4(C, 1.0);
#endif
}
)";

// MaterialKind returns 0 to 3, and the program arrays and the shaders' KIND branches are indexed
// by it.
constexpr int Kinds = 4;

// A failed compile still returns the shader object. Its log, at most 2047 characters, replaces
// Error, so when several fail only the last log remains.
GLuint Compile(GLenum Type, const std::string& Source, std::string& Error)
{
    const GLuint Shader = glCreateShader(Type);
    const char* Text = Source.c_str();
    glShaderSource(Shader, 1, &Text, nullptr);
    glCompileShader(Shader);
    GLint Ok = 0;
    glGetShaderiv(Shader, GL_COMPILE_STATUS, &Ok);
    if (!Ok)
    {
        char Log[2048] = {};
        glGetShaderInfoLog(Shader, sizeof Log, nullptr, Log);
        Error = std::string("shader: ") + Log;
    }
    return Shader;
}

// A program of the vertex shader and the fragment shader for one kind of material.
GLuint Link(int Kind, bool bDepthOnly, std::string& Error)
{
    // The version line must come first in GLSL ES, so the defines follow it and precede the shader
    // text.
    const std::string Defines = "#version 300 es\n#define KIND " + std::to_string(Kind) + "\n";
    const GLuint Vertex = Compile(GL_VERTEX_SHADER, Defines + VertexShader, Error);
    // DEPTH_ONLY goes only into the fragment stage, which skips shading but keeps the video's
    // discard, so both passes cover the same pixels.
    const GLuint Fragment = Compile(GL_FRAGMENT_SHADER, Defines + (bDepthOnly ? "#define DEPTH_ONLY\n" : "") + FragmentShader, Error);
    const GLuint Program = glCreateProgram();
    glAttachShader(Program, Vertex);
    glAttachShader(Program, Fragment);
    glLinkProgram(Program);
    // Deleting the shaders once linked only marks them. GL frees them when the program that holds
    // them is deleted.
    glDeleteShader(Vertex);
    glDeleteShader(Fragment);
    GLint Linked = 0;
    glGetProgramiv(Program, GL_LINK_STATUS, &Linked);
    // A link failure is reported only when no compile log is already there, so the more specific
    // message is kept.
    if (!Linked && Error.empty())
    {
        Error = "the shaders do not link";
    }
    return Program;
}

// The tests run in order and the first substring found wins. A path containing none of them is
// kind 0, the painted, lit, checkered material.
int MaterialKind(const std::string& Path)
{
    if (Path.find("/Glow.") != std::string::npos)
    {
        return 1;
    }
    if (Path.find("/ProjectVideo.") != std::string::npos)
    {
        return 2;
    }
    if (Path.find("/DisplayViewfinder.") != std::string::npos)
    {
        return 3;
    }
    return 0;
}
} // namespace

// Shared by the constructor, Load, Draw, ReadPixels and the destructor. Width and Height are the
// size of the current framebuffer: they start at 0, so the first Draw always makes one.
struct FLlvmpipeReference::FState
{
    EGLDisplay Display = EGL_NO_DISPLAY;
    EGLContext Context = EGL_NO_CONTEXT;
    // Per kind of material: its shading, and what decides its coverage.
    GLuint Programs[Kinds] = {};
    GLuint DepthPrograms[Kinds] = {};
    GLuint Framebuffer = 0;
    GLuint ColorBuffer = 0;
    GLuint DepthBuffer = 0;
    int Width = 0;
    int Height = 0;
    // One per captured primitive, in the scene's order. Buffers[0] holds the vertices and
    // Buffers[1] the indices.
    struct FDraw
    {
        GLuint VertexArray = 0;
        GLuint Buffers[2] = {0, 0};
        // Stays 0 for kinds without a picture, and binding texture 0 then leaves the unit empty.
        GLuint Texture = 0;
        // The video's depth image, for its vertex stage.
        GLuint DepthTexture = 0;
        // Column-major, as glUniformMatrix4fv reads it with transpose off.
        float LocalToWorld[16] = {};
        GLsizei Count = 0;
        int Kind = 0;
        bool bTwoSided = false;
        // White unless the material gives a first vector.
        float Color[4] = {1, 1, 1, 1};
        float Checker = 0.0f;
    };
    std::vector<FDraw> Draws;
    Renderer::FCaptureGeometry Scene;
};

// All three variables are set with overwrite on, before any EGL call, so values already in the
// environment give way.
FLlvmpipeReference::FLlvmpipeReference(int Threads) : State(std::make_unique<FState>())
{
    // llvmpipe reads its thread count when the display's screen is made.
    setenv("LP_NUM_THREADS", std::to_string(Threads).c_str(), 1);
    // These two are Mesa's switches for choosing the llvmpipe software driver over any hardware
    // one.
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    const auto GetPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!GetPlatformDisplay)
    {
        Failure = "EGL has no eglGetPlatformDisplayEXT";
        return;
    }
    // The surfaceless platform needs no window or display server. The renderer draws only into
    // framebuffer objects.
    State->Display = GetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint Major = 0;
    EGLint Minor = 0;
    if (State->Display == EGL_NO_DISPLAY || !eglInitialize(State->Display, &Major, &Minor))
    {
        Failure = "no surfaceless EGL display (libegl-mesa0 and libgl1-mesa-dri installed?)";
        return;
    }
    eglBindAPI(EGL_OPENGL_ES_API);
    const EGLint ConfigAttributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_NONE};
    EGLConfig Config = nullptr;
    EGLint Configs = 0;
    // When no config matches, Config is left null and the context is requested without one.
    if (!eglChooseConfig(State->Display, ConfigAttributes, &Config, 1, &Configs) || Configs == 0)
    {
        Config = nullptr;
    }
    const EGLint ContextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 2, EGL_NONE};
    State->Context = eglCreateContext(State->Display, Config, EGL_NO_CONTEXT, ContextAttributes);
    if (State->Context == EGL_NO_CONTEXT || !eglMakeCurrent(State->Display, EGL_NO_SURFACE, EGL_NO_SURFACE, State->Context))
    {
        Failure = "no OpenGL ES 3.2 context without a surface";
        return;
    }
    // The renderer's own name, for reporting which driver drew.
    Name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    for (int Kind = 0; Kind < Kinds; ++Kind)
    {
        // Both programs are linked for every kind. Any error lands in Failure, which makes Load
        // and Draw do nothing.
        State->Programs[Kind] = Link(Kind, false, Failure);
        State->DepthPrograms[Kind] = Link(Kind, true, Failure);
    }
}

// GL objects are deleted only while a context exists. GL ignores deletes of name 0, so draws
// without textures and a framebuffer never made need no checks. The context is released before it
// is destroyed, and the display is terminated last.
FLlvmpipeReference::~FLlvmpipeReference()
{
    if (State->Display != EGL_NO_DISPLAY)
    {
        if (State->Context != EGL_NO_CONTEXT)
        {
            for (FState::FDraw& Draw : State->Draws)
            {
                glDeleteVertexArrays(1, &Draw.VertexArray);
                glDeleteBuffers(2, Draw.Buffers);
                glDeleteTextures(1, &Draw.Texture);
                glDeleteTextures(1, &Draw.DepthTexture);
            }
            glDeleteFramebuffers(1, &State->Framebuffer);
            glDeleteRenderbuffers(1, &State->ColorBuffer);
            glDeleteRenderbuffers(1, &State->DepthBuffer);
            for (int Kind = 0; Kind < Kinds; ++Kind)
            {
                glDeleteProgram(State->Programs[Kind]);
                glDeleteProgram(State->DepthPrograms[Kind]);
            }
            eglMakeCurrent(State->Display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            eglDestroyContext(State->Display, State->Context);
        }
        eglTerminate(State->Display);
    }
}

void FLlvmpipeReference::Load(const Renderer::FCaptureGeometry& Scene)
{
    if (!Failure.empty())
    {
        return;
    }
    // The scene is copied because Draw reads its view, light, fog and grading on every call.
    State->Scene = Scene;
    for (const Renderer::FCapturePrimitive& Primitive : Scene.Primitives)
    {
        // What blends is not in the scenes measured; masked is drawn by discarding.
        FState::FDraw Draw;
        Draw.Kind = MaterialKind(Primitive.Material.Path);
        Draw.bTwoSided = Primitive.Material.bTwoSided;
        if (!Primitive.Material.Vectors.empty())
        {
            // For the video grid, the vertex stage uses red and green as how far a ray moves
            // sideways and up, per unit of depth, at the image's edges.
            const FLinearColor& C = Primitive.Material.Vectors[0];
            Draw.Color[0] = C.R;
            Draw.Color[1] = C.G;
            Draw.Color[2] = C.B;
            Draw.Color[3] = C.A;
        }
        // The first scalar is the checker's darkening, where 0 means plain.
        Draw.Checker = Primitive.Material.Scalars.empty() ? 0.0f : Primitive.Material.Scalars[0];
        std::vector<float> Vertices;
        // The video's grid goes through its vertex stage in the shader, from the mesh's own space.
        const bool bVertexStage = Draw.Kind == 2 && Primitive.Material.Textures.size() > 1 &&
                                  Primitive.LocalPositions.size() == Primitive.Positions.size();
        // Returns with the draws so far kept and Failure set. Draw then does nothing.
        if (Draw.Kind == 2 && !bVertexStage)
        {
            Failure = "the video's grid comes without its depth image or its mesh";
            return;
        }
        // Eight floats per vertex (position, normal, UV), matching attribute locations 0, 1 and 2
        // in the vertex shader. Normals and UVs are indexed alongside positions, so they must be
        // at least as long.
        for (size_t I = 0; I < Primitive.Positions.size(); ++I)
        {
            const FVector& P = bVertexStage ? Primitive.LocalPositions[I] : Primitive.Positions[I];
            const FVector& N = Primitive.Normals[I];
            const FVector2D& T = Primitive.UVs[I];
            Vertices.insert(Vertices.end(), {P.X, P.Y, P.Z, N.X, N.Y, N.Z, T.X, T.Y});
        }
        glGenVertexArrays(1, &Draw.VertexArray);
        glBindVertexArray(Draw.VertexArray);
        glGenBuffers(2, Draw.Buffers);
        glBindBuffer(GL_ARRAY_BUFFER, Draw.Buffers[0]);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(Vertices.size() * sizeof(float)), Vertices.data(), GL_STATIC_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, Draw.Buffers[1]);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(Primitive.Indices.size() * sizeof(uint32_t)), Primitive.Indices.data(),
                     GL_STATIC_DRAW);
        constexpr GLsizei Stride = 8 * sizeof(float);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, Stride, nullptr);
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, Stride, reinterpret_cast<const void*>(3 * sizeof(float)));
        glEnableVertexAttribArray(2);
        glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, Stride, reinterpret_cast<const void*>(6 * sizeof(float)));
        glBindVertexArray(0);
        // The count is rounded down to whole triangles, so 10 indices draw 9.
        Draw.Count = static_cast<GLsizei>(Primitive.Indices.size() / 3 * 3);
        // For the video, the picture's alpha is coverage. The fragment stage discards below 0.5
        // and divides the colour by alpha, so a texel (0.2, 0.1, 0, 0.5) glows as (0.4, 0.2, 0).
        if ((Draw.Kind == 2 || Draw.Kind == 3) && !Primitive.Material.Textures.empty())
        {
            const Renderer::FCaptureTexture& Picture = Primitive.Material.Textures[0];
            glGenTextures(1, &Draw.Texture);
            glBindTexture(GL_TEXTURE_2D, Draw.Texture);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, Picture.Width, Picture.Height, 0, GL_RGBA, GL_FLOAT, Picture.Texels.data());
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        }
        if (bVertexStage)
        {
            const Renderer::FCaptureTexture& Depth = Primitive.Material.Textures[1];
            std::vector<float> Metres;
            for (const FLinearColor& Texel : Depth.Texels)
            {
                // Only the red channel is kept, read as metres. The shader treats 0 or less as no
                // depth and looks for a neighbour's value.
                Metres.push_back(Texel.R);
            }
            glGenTextures(1, &Draw.DepthTexture);
            glBindTexture(GL_TEXTURE_2D, Draw.DepthTexture);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_R32F, Depth.Width, Depth.Height, 0, GL_RED, GL_FLOAT, Metres.data());
            // R32F cannot be filtered in ES 3, and without mipmaps the default minifying filter
            // would leave the texture incomplete. Nearest filtering keeps it usable, and
            // texelFetch reads it unfiltered anyway.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            // Columns: the mesh's axes in the world, then where it stands.
            const FTransform& ToWorld = Primitive.LocalToWorld;
            // Each column is where a unit axis lands minus where the origin lands, plus the origin
            // itself, giving the affine map in the layout GL expects. The bottom row is 0, 0, 0,
            // 1.
            const FVector Origin = ToWorld.TransformPosition(FVector(0.0f));
            const FVector Columns[4] = {ToWorld.TransformPosition(FVector(1.0f, 0.0f, 0.0f)) - Origin,
                                        ToWorld.TransformPosition(FVector(0.0f, 1.0f, 0.0f)) - Origin,
                                        ToWorld.TransformPosition(FVector(0.0f, 0.0f, 1.0f)) - Origin, Origin};
            for (int Column = 0; Column < 4; ++Column)
            {
                Draw.LocalToWorld[Column * 4 + 0] = Columns[Column].X;
                Draw.LocalToWorld[Column * 4 + 1] = Columns[Column].Y;
                Draw.LocalToWorld[Column * 4 + 2] = Columns[Column].Z;
                Draw.LocalToWorld[Column * 4 + 3] = Column == 3 ? 1.0f : 0.0f;
            }
        }
        State->Draws.push_back(Draw);
    }
}

double FLlvmpipeReference::Draw(int Width, int Height, bool bDepthPrePass)
{
    if (!Failure.empty())
    {
        return 0.0;
    }
    // The target is remade only when the size changes. Its setup comes before Start, so a new size
    // does not add to the time.
    if (Width != State->Width || Height != State->Height)
    {
        glDeleteFramebuffers(1, &State->Framebuffer);
        glDeleteRenderbuffers(1, &State->ColorBuffer);
        glDeleteRenderbuffers(1, &State->DepthBuffer);
        glGenRenderbuffers(1, &State->ColorBuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, State->ColorBuffer);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA16F, Width, Height);
        glGenRenderbuffers(1, &State->DepthBuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, State->DepthBuffer);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT32F, Width, Height);
        glGenFramebuffers(1, &State->Framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, State->Framebuffer);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, State->ColorBuffer);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, State->DepthBuffer);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        {
            Failure = "no half-float render target";
            return 0.0;
        }
        State->Width = Width;
        State->Height = Height;
    }
    const Renderer::FCaptureGeometry& Scene = State->Scene;
    const auto Start = std::chrono::steady_clock::now();
    glBindFramebuffer(GL_FRAMEBUFFER, State->Framebuffer);
    glViewport(0, 0, Width, Height);
    // Where nothing is drawn the picture shows the background, graded as everything else.
    float Background[3] = {Scene.Background.R, Scene.Background.G, Scene.Background.B};
    // The clear colour goes through the shader's grading: exposure, saturation around the luma,
    // gain, then the curve. A value of 1 after gain becomes 2.54 / 3.16, about 0.80. Fog is not
    // applied to the background.
    if (Scene.bFinalColor)
    {
        for (float& C : Background)
        {
            C *= Scene.Exposure;
        }
        const float Luma = 0.2126f * Background[0] + 0.7152f * Background[1] + 0.0722f * Background[2];
        for (int C = 0; C < 3; ++C)
        {
            const float X = std::max((Luma + (Background[C] - Luma) * Scene.Saturation[C]) * Scene.Gain[C], 0.0f);
            Background[C] = std::clamp((X * (2.51f * X + 0.03f)) / (X * (2.43f * X + 0.59f) + 0.14f), 0.0f, 1.0f);
        }
    }
    glClearColor(Background[0], Background[1], Background[2], Scene.Background.A);
    glClearDepthf(1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // With the depth cleared to 1 and the test set to LESS, the first draw wins where two are
    // equally near.
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    // Front faces are clockwise on a screen whose rows run down, and GL's window rows run up:
    // the same triangles are clockwise there too once y is turned over with the winding... as
    // seen in GL's own convention (positive area anticlockwise), they have negative area.
    glFrontFace(GL_CW);
    glCullFace(GL_BACK);

    // World to clip as the renderer projects: x right, y up, w the depth along the view; z
    // from the near plane to infinity.
    const FTransform WorldToView = Scene.ViewToWorld.Inverse();
    // A 90° field of view gives Focal 1. Vertical focal is the horizontal one times Aspect, since
    // the field of view is horizontal.
    const float Focal = 1.0f / std::tan(Scene.HorizontalFOV * 0.5f * PI / 180.0f);
    const float Aspect = static_cast<float>(Width) / static_cast<float>(Height);
    const FVector Origin = WorldToView.TransformPosition(FVector(0.0f));
    const FVector Axes[3] = {WorldToView.TransformPosition(FVector(1.0f, 0.0f, 0.0f)) - Origin,
                             WorldToView.TransformPosition(FVector(0.0f, 1.0f, 0.0f)) - Origin,
                             WorldToView.TransformPosition(FVector(0.0f, 0.0f, 1.0f)) - Origin};
    // Columns of the matrix: world X, Y, Z and the translation.
    float Matrix[16];
    // The view's X is depth, Y right and Z up. Clip z = X − 2·Near over w = X gives −1 at the near
    // plane and approaches 1 far away: at X = 2·Near it is 0.
    for (int Column = 0; Column < 4; ++Column)
    {
        const FVector V = Column < 3 ? Axes[Column] : Origin;
        Matrix[Column * 4 + 0] = V.Y * Focal;
        Matrix[Column * 4 + 1] = V.Z * Focal * Aspect;
        Matrix[Column * 4 + 2] = V.X - (Column == 3 ? 2.0f * Scene.NearPlane : 0.0f);
        Matrix[Column * 4 + 3] = V.X;
    }
    const FVector ViewOrigin = Scene.ViewToWorld.GetLocation();
    // The scene's uniforms, the same in every program.
    auto SetScene = [&](GLuint P) {
        glUseProgram(P);
        glUniformMatrix4fv(glGetUniformLocation(P, "WorldToClip"), 1, GL_FALSE, Matrix);
        glUniform1i(glGetUniformLocation(P, "Lit"), Scene.bLighting);
        glUniform1i(glGetUniformLocation(P, "HasSun"), Scene.bHasSun);
        glUniform3f(glGetUniformLocation(P, "SunDirection"), Scene.SunDirection.X, Scene.SunDirection.Y, Scene.SunDirection.Z);
        glUniform3f(glGetUniformLocation(P, "SunColor"), Scene.SunColor.R, Scene.SunColor.G, Scene.SunColor.B);
        glUniform3f(glGetUniformLocation(P, "Ambient"), Scene.Ambient.R, Scene.Ambient.G, Scene.Ambient.B);
        glUniform1i(glGetUniformLocation(P, "Fog"), Scene.bFog);
        glUniform1f(glGetUniformLocation(P, "FogDensity"), Scene.FogDensity);
        glUniform1f(glGetUniformLocation(P, "FogFalloff"), Scene.FogHeightFalloff);
        glUniform1f(glGetUniformLocation(P, "FogHeight"), Scene.FogHeight);
        glUniform3f(glGetUniformLocation(P, "FogColor"), Scene.FogColor.R, Scene.FogColor.G, Scene.FogColor.B);
        glUniform3f(glGetUniformLocation(P, "ViewOrigin"), ViewOrigin.X, ViewOrigin.Y, ViewOrigin.Z);
        glUniform1i(glGetUniformLocation(P, "FinalColor"), Scene.bFinalColor);
        glUniform1f(glGetUniformLocation(P, "Exposure"), Scene.Exposure);
        glUniform3f(glGetUniformLocation(P, "Saturation"), Scene.Saturation[0], Scene.Saturation[1], Scene.Saturation[2]);
        glUniform3f(glGetUniformLocation(P, "Gain"), Scene.Gain[0], Scene.Gain[1], Scene.Gain[2]);
        glUniform1i(glGetUniformLocation(P, "Picture"), 0);
    };
    for (int Kind = 0; Kind < Kinds; ++Kind)
    {
        SetScene(State->Programs[Kind]);
        SetScene(State->DepthPrograms[Kind]);
    }
    glActiveTexture(GL_TEXTURE0);
    // Every draw of the scene with the programs given, in the order submitted.
    auto DrawAll = [&](const GLuint* Programs) {
        for (const FState::FDraw& Draw : State->Draws)
        {
            if (Draw.bTwoSided)
            {
                glDisable(GL_CULL_FACE);
            }
            else
            {
                glEnable(GL_CULL_FACE);
            }
            const GLuint P = Programs[Draw.Kind];
            glUseProgram(P);
            glUniform4fv(glGetUniformLocation(P, "Color"), 1, Draw.Color);
            glUniform1f(glGetUniformLocation(P, "Checker"), Draw.Checker);
            if (Draw.DepthTexture)
            {
                glUniformMatrix4fv(glGetUniformLocation(P, "LocalToWorld"), 1, GL_FALSE, Draw.LocalToWorld);
                glUniform1i(glGetUniformLocation(P, "Depth"), 1);
                glActiveTexture(GL_TEXTURE1);
                glBindTexture(GL_TEXTURE_2D, Draw.DepthTexture);
                glActiveTexture(GL_TEXTURE0);
            }
            glBindTexture(GL_TEXTURE_2D, Draw.Texture);
            glBindVertexArray(Draw.VertexArray);
            glDrawElements(GL_TRIANGLES, Draw.Count, GL_UNSIGNED_INT, nullptr);
        }
    };
    // The pre-pass writes depth only. The colour pass then keeps depth fixed and passes only
    // fragments of exactly the stored depth, so each pixel is shaded once. The shaders' invariant
    // position makes both passes compute identical depths.
    if (bDepthPrePass)
    {
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        glDepthMask(GL_TRUE);
        DrawAll(State->DepthPrograms);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDepthMask(GL_FALSE);
        glDepthFunc(GL_EQUAL);
    }
    DrawAll(State->Programs);
    // Restored so the next Draw's clear reaches the depth buffer, since glClear honours the depth
    // mask. The depth function is reset to LESS there.
    glDepthMask(GL_TRUE);
    glBindVertexArray(0);
    // Timing ends after glFinish, so all the driver's drawing is counted, not just its queuing.
    glFinish();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

std::vector<float> FLlvmpipeReference::ReadPixels()
{
    // Sized by the last Draw. Before any Draw it is empty, and after a failure it holds zeros.
    std::vector<float> Rows(static_cast<size_t>(State->Width) * static_cast<size_t>(State->Height) * 4);
    if (!Failure.empty() || Rows.empty())
    {
        return Rows;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, State->Framebuffer);
    glReadPixels(0, 0, State->Width, State->Height, GL_RGBA, GL_FLOAT, Rows.data());
    // GL's rows run up from the bottom.
    std::vector<float> Flipped(Rows.size());
    const size_t Row = static_cast<size_t>(State->Width) * 4;
    for (int Y = 0; Y < State->Height; ++Y)
    {
        // Output row Y takes GL row Height − 1 − Y: at height 360, the top output row 0 is GL row
        // 359.
        std::copy(Rows.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(State->Height - 1 - Y) * Row),
                  Rows.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(State->Height - Y) * Row),
                  Flipped.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(Y) * Row));
    }
    return Flipped;
}
} // namespace QuorvelBenchmarks
