// The service's synthetic person: its pictures are drawn only where the person may be, and frame
// after frame into the same memory. Both must give exactly the picture drawn whole, pixel by
// pixel, for the same moment: a column left out would cut the person, a pixel not put back would
// leave a trail behind it.
#include "Compositor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using ServicePeer::FPersonVideo;
using ServicePeer::TPersonPicture;

namespace
{
struct FSize
{
    int Width;
    int Height;
};

// The video's size, the demo's camera sizes, one small and odd, one tall.
const FSize Sizes[] = {{640, 360}, {960, 540}, {640, 480}, {37, 23}, {90, 160}};

// Moments across the walk (8 s) and the wave (2 s), out of order so the person jumps as well as steps.
const double Moments[] = {0.0, 1.0 / 30, 2.0 / 30, 0.5, 1.75, 2.0, 3.9, 6.0, 1.0, 7.99, 4.0};

// The depth the cutoff picture shows: the person's distance where it covers the pixel, else the
// empty value.
constexpr float Far = 250.0f;

float CutoffAt(const FPersonVideo& Person, int X, int Y, int Width, int Height)
{
    const float Metres = Person.Depth((X + 0.5f) / Width, (Y + 0.5f) / Height, static_cast<float>(Width) / Height);
    return Metres > 0.0f ? Metres * 100.0f : Far;
}

TEST(PersonVideo, NothingOfThePersonLiesOutsideTheColumnsOfItsRow)
{
    for (const FSize& Size : Sizes)
    {
        const float Aspect = static_cast<float>(Size.Width) / Size.Height;
        for (const double Moment : Moments)
        {
            const FPersonVideo Person(Moment);
            int Covered = 0;
            int Skipped = 0;
            for (int Y = 0; Y < Size.Height; ++Y)
            {
                int X0 = 0;
                int X1 = 0;
                Person.Columns(Y, Size.Width, Size.Height, X0, X1);
                ASSERT_LE(X0, X1);
                ASSERT_GE(X0, 0);
                ASSERT_LE(X1, Size.Width);
                for (int X = 0; X < Size.Width; ++X)
                {
                    float R, G, B, A;
                    Person.Sample((X + 0.5f) / Size.Width, (Y + 0.5f) / Size.Height, Aspect, R, G, B, A);
                    const float Depth = Person.Depth((X + 0.5f) / Size.Width, (Y + 0.5f) / Size.Height, Aspect);
                    Covered += A > 0.0f;
                    if (X >= X0 && X < X1)
                    {
                        continue;
                    }
                    ++Skipped;
                    ASSERT_TRUE(A == 0.0f && R == 0.0f && G == 0.0f && B == 0.0f && Depth == 0.0f)
                        << Size.Width << "x" << Size.Height << " at " << Moment << " s: pixel (" << X << ", " << Y
                        << ") lies outside its row's columns [" << X0 << ", " << X1 << ") but shows the person (coverage " << A
                        << ", depth " << Depth << ")";
                }
            }
            // The person is there, and most of the picture is left out.
            EXPECT_GT(Covered, 0) << Size.Width << "x" << Size.Height << " at " << Moment << " s";
            EXPECT_GT(Skipped, Size.Width * Size.Height / 2) << Size.Width << "x" << Size.Height << " at " << Moment << " s";
        }
    }
}

TEST(PersonVideo, APictureDrawnFrameAfterFrameIsThePictureDrawnWholeForEachFrame)
{
    for (const FSize& Size : Sizes)
    {
        const float Aspect = static_cast<float>(Size.Width) / Size.Height;
        TPersonPicture<float> Cutoff;
        TPersonPicture<float> Colour;
        for (const double Moment : Moments)
        {
            const FPersonVideo Person(Moment);
            Cutoff.Reset(Size.Width, Size.Height, 1, Far);
            Cutoff.Redraw(Person, [&](int Y, int X0, int X1, float* Row) {
                for (int X = X0; X < X1; ++X)
                {
                    // As the service draws it: a pixel the person does not cover is left as it is.
                    const float Value = CutoffAt(Person, X, Y, Size.Width, Size.Height);
                    if (Value != Far)
                    {
                        Row[X] = Value;
                    }
                }
            });
            Colour.Reset(Size.Width, Size.Height, 4, 0.0f);
            Colour.Redraw(Person, [&](int Y, int X0, int X1, float* Row) {
                for (int X = X0; X < X1; ++X)
                {
                    float* Pixel = Row + static_cast<size_t>(X) * 4;
                    Person.Sample((X + 0.5f) / Size.Width, (Y + 0.5f) / Size.Height, Aspect, Pixel[0], Pixel[1], Pixel[2], Pixel[3]);
                }
            });
            ASSERT_EQ(Cutoff.GetWidth(), Size.Width);
            ASSERT_EQ(Colour.GetHeight(), Size.Height);
            int Wrong = 0;
            for (int Y = 0; Y < Size.Height; ++Y)
            {
                for (int X = 0; X < Size.Width; ++X)
                {
                    const size_t At = static_cast<size_t>(Y) * Size.Width + X;
                    float Whole[4];
                    Person.Sample((X + 0.5f) / Size.Width, (Y + 0.5f) / Size.Height, Aspect, Whole[0], Whole[1], Whole[2], Whole[3]);
                    const bool bRight = Cutoff.Data()[At] == CutoffAt(Person, X, Y, Size.Width, Size.Height) &&
                                        std::memcmp(Colour.Data() + At * 4, Whole, sizeof Whole) == 0;
                    if (!bRight && Wrong++ < 5)
                    {
                        ADD_FAILURE() << Size.Width << "x" << Size.Height << " at " << Moment << " s: pixel (" << X << ", " << Y
                                      << ") is cutoff " << Cutoff.Data()[At] << ", alpha " << Colour.Data()[At * 4 + 3]
                                      << "; drawn whole it is cutoff " << CutoffAt(Person, X, Y, Size.Width, Size.Height) << ", alpha "
                                      << Whole[3];
                    }
                }
            }
            ASSERT_EQ(Wrong, 0) << Size.Width << "x" << Size.Height << " at " << Moment << " s";
        }
    }
}

TEST(PersonVideo, APictureMadeAtAnotherSizeStartsEmpty)
{
    // A camera's new resolution: nothing of the old picture may remain in the new one.
    TPersonPicture<float> Cutoff;
    const FPersonVideo Person(2.0);
    const auto Draw = [&](int Width, int Height) {
        Cutoff.Reset(Width, Height, 1, Far);
        Cutoff.Redraw(Person, [&](int Y, int X0, int X1, float* Row) {
            for (int X = X0; X < X1; ++X)
            {
                Row[X] = CutoffAt(Person, X, Y, Width, Height);
            }
        });
    };
    Draw(640, 480);
    Draw(960, 540);
    Draw(640, 480);
    for (int Y = 0; Y < 480; ++Y)
    {
        for (int X = 0; X < 640; ++X)
        {
            ASSERT_EQ(Cutoff.Data()[static_cast<size_t>(Y) * 640 + X], CutoffAt(Person, X, Y, 640, 480)) << X << ", " << Y;
        }
    }
}
} // namespace
