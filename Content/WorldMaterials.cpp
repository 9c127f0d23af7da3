// The plugin's materials for things in the world, mounted as "/Quorvel/" with the transfer
// materials. What each reads and writes: Content/README.md.
#include "MaterialTable.h"
#include "Materials/MaterialInterface.h"
#include "Materials/MaterialShading.h"

#include <algorithm>

namespace
{
FMaterialDescription ApplyDepthCutoff()
{
    // A cutoff image never set reads as very far (the table's default): nothing is cut.
    FMaterialDescription Material = MaterialFromTable(TEXT("ApplyDepthCutoff"));
    // Its screen position and the scene's depth only.
    Material.Inputs = 0;
    // Until the camera's cutoff image is set, nothing is cut.
    Material.LeavesPixelsAsTheyAre = [](const FMaterialRenderProxy& Proxy) {
        return Proxy.TextureResources.Num() > 0 && Proxy.TextureResources[0] == nullptr;
    };
    // Drawn over the whole view just beyond the near plane: where the scene behind a pixel lies
    // farther than the cutoff image says (centimetres along the view), the pixel is held out and
    // takes the background colour; elsewhere the plane leaves it alone. A cutoff of 0 or less
    // means "no cutoff here".
    Material.Batch = [](const FMaterialBatchInputs& In, FMaterialBatchOutputs& Out) {
        float Cutoff[MaterialBatchSize];
        In.Textures[0].SampleBatch(In.ScreenU, In.ScreenV, In.Count, Cutoff, nullptr, nullptr, nullptr);
        const FLinearColor Background = In.Vectors[0];
        for (int32 I = 0; I < In.Count; ++I)
        {
            const bool bCut = Cutoff[I] > 0.0f && In.SceneDepth[I] > Cutoff[I];
            Out.EmissiveR[I] = Background.R;
            Out.EmissiveG[I] = Background.G;
            Out.EmissiveB[I] = Background.B;
            Out.Opacity[I] = bCut ? 1.0f : 0.0f;
        }
    };
    return Material;
}

// The engine's plane seen from the front, as its actors stand it: its texture coordinate U runs up
// the picture and V across it from the viewer's left, so the picture is read at (V, 1 - U).
void ShowPicture(const FMaterialBatchInputs& In, const FMaterialTexture& Picture, FMaterialBatchOutputs& Out, float* Alpha)
{
    float U[MaterialBatchSize];
    float V[MaterialBatchSize];
    for (int32 I = 0; I < In.Count; ++I)
    {
        U[I] = In.V[I];
        V[I] = 1.0f - In.U[I];
    }
    Picture.SampleBatch(U, V, In.Count, Out.EmissiveR, Out.EmissiveG, Out.EmissiveB, Alpha);
}

FMaterialDescription DisplayViewfinder()
{
    // Until the service's image comes, a dark screen (the table's default).
    FMaterialDescription Material = MaterialFromTable(TEXT("DisplayViewfinder"));
    Material.Inputs = EMaterialInputs::UV;
    // The service's image as it is, unlit: a screen glows with its own picture.
    Material.Batch = [](const FMaterialBatchInputs& In, FMaterialBatchOutputs& Out) {
        float Alpha[MaterialBatchSize];
        ShowPicture(In, In.Textures[0], Out, Alpha);
    };
    return Material;
}

FMaterialDescription ProjectVideo()
{
    FMaterialDescription Material = MaterialFromTable(TEXT("ProjectVideo"));
    Material.Inputs = EMaterialInputs::UV;
    // Each vertex of the grid (one per depth texel, texture coordinate (u, v) with v down the
    // picture) goes out along its pixel's ray to the depth the image gives (metres from the lens):
    // forward d, right (2u - 1) * tan(h) * d, up (1 - 2v) * tan(v) * d, in the actor's frame. A
    // texel without depth takes a neighbour's, so the surface reaches the edge of what was seen;
    // with none around it the vertex goes to the lens itself, where the triangles made only of
    // such vertices have no area and are not drawn at all.
    Material.Vertex = [](const FMaterialVertexBatchInputs& In, FMaterialVertexBatchOutputs& Out) {
        const FMaterialTexture& Depth = In.Textures[1];
        const int32 Width = std::max(Depth.GetWidth(), 1);
        const int32 Height = std::max(Depth.GetHeight(), 1);
        const FLinearColor Extents = In.Vectors[0];
        int32 X[MaterialBatchSize];
        int32 Y[MaterialBatchSize];
        for (int32 I = 0; I < In.Count; ++I)
        {
            X[I] = static_cast<int32>(In.U[I] * static_cast<float>(Width - 1) + 0.5f);
            Y[I] = static_cast<int32>(In.V[I] * static_cast<float>(Height - 1) + 0.5f);
        }
        // The grid's vertices come row by row: for each run of them on neighbouring texels of one
        // row, the three rows around it are read once, each texel once.
        float Centimetres[MaterialBatchSize];
        float Rows[3][MaterialBatchSize + 2];
        for (int32 First = 0; First < In.Count;)
        {
            int32 End = First + 1;
            while (End < In.Count && Y[End] == Y[First] && X[End] == X[End - 1] + 1)
            {
                ++End;
            }
            for (int32 Row = 0; Row < 3; ++Row)
            {
                for (int32 I = 0; I < End - First + 2; ++I)
                {
                    Rows[Row][I] = Depth.IsValid() ? Depth.Load(X[First] - 1 + I, Y[First] - 1 + Row).R : 0.0f;
                }
            }
            for (int32 I = 0; I < End - First; ++I)
            {
                float Metres = Rows[1][I + 1];
                if (!(Metres > 0.0f))
                {
                    // The first neighbour with depth, row by row from the top left, chosen without
                    // branches, which would go either way from one vertex to the next.
                    for (int32 Near = 8; Near >= 0; --Near)
                    {
                        const float Candidate = Rows[Near / 3][I + Near % 3];
                        Metres = Candidate > 0.0f ? Candidate : Metres;
                    }
                }
                Centimetres[First + I] = Metres > 0.0f ? Metres * 100.0f : 0.0f;
            }
            First = End;
        }
        float LocalX[MaterialBatchSize];
        float LocalY[MaterialBatchSize];
        float LocalZ[MaterialBatchSize];
        for (int32 I = 0; I < In.Count; ++I)
        {
            LocalX[I] = Centimetres[I];
            LocalY[I] = (2.0f * In.U[I] - 1.0f) * Extents.R * Centimetres[I];
            LocalZ[I] = (1.0f - 2.0f * In.V[I]) * Extents.G * Centimetres[I];
        }
        TransformBatch(In.LocalToWorld, true, LocalX, LocalY, LocalZ, In.Count, Out.OffsetX, Out.OffsetY, Out.OffsetZ);
        for (int32 I = 0; I < In.Count; ++I)
        {
            Out.OffsetX[I] -= In.WorldX[I];
            Out.OffsetY[I] -= In.WorldY[I];
            Out.OffsetZ[I] -= In.WorldZ[I];
        }
    };
    // The colour where the video covers the pixel (its alpha), nothing elsewhere; the colour comes
    // premultiplied and is shown as it is under that coverage.
    Material.Batch = [](const FMaterialBatchInputs& In, FMaterialBatchOutputs& Out) {
        float Alpha[MaterialBatchSize];
        In.Textures[0].SampleBatch(In.U, In.V, In.Count, Out.EmissiveR, Out.EmissiveG, Out.EmissiveB, Alpha);
        for (int32 I = 0; I < In.Count; ++I)
        {
            const float Cover = Alpha[I];
            const float Scale = Cover > 0.0f ? 1.0f / Cover : 0.0f;
            Out.EmissiveR[I] *= Scale;
            Out.EmissiveG[I] *= Scale;
            Out.EmissiveB[I] *= Scale;
            Out.OpacityMask[I] = Cover >= 0.5f ? 1.0f : 0.0f;
        }
    };
    // The mask is the colour's coverage at the pixel's own texture coordinates: where it is under
    // one half, the pixel is masked out.
    Material.MaskAlphaTexture = 0;
    Material.MaskAlphaThreshold = 0.5f;
    return Material;
}

const FMaterialRegistration Cutoff(ApplyDepthCutoff());
const FMaterialRegistration Projection(ProjectVideo());
const FMaterialRegistration Viewfinder(DisplayViewfinder());
} // namespace
