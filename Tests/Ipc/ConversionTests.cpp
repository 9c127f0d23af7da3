/*
 * Pins down the exact conversions between the service's Thrift types and engine types, and the
 * tracked-object enum mappings, comparing with EXPECT_EQ and never a tolerance. Positions and
 * rotations are checked in both directions and again through MathUtil's engine-typed functions, so
 * both paths must agree on the same axis order and the same float rounding. The field-of-view
 * cases and the enum tables each run through a single loop.
 */
#include "CustomTrackedObjectComponent.h"
#include "MathUtil.h"
#include "SdkCustomTrackedObjectMediator.h"
#include "Service/ThriftIncludes.h"
#include "Service/ThriftUtil.h"

#include <gtest/gtest.h>

#include <cstring>

using quorvel::thrift::ThriftUtil;

namespace
{
// Builds a Thrift Vector3 from three doubles.
quorvel::thrift::Vector3 V3(double X, double Y, double Z)
{
    quorvel::thrift::Vector3 V;
    V.x = X;
    V.y = Y;
    V.z = Z;
    return V;
}

// Returns the float's bit pattern, so the comparison is exact to the bit and also tells +0 from
// -0.
uint32_t Bits(float Value)
{
    uint32_t Out;
    std::memcpy(&Out, &Value, sizeof Out);
    return Out;
}
} // namespace

// Exact values: EXPECT_EQ on doubles and floats, never a tolerance.
TEST(Conversions, ServiceToEngineAndBackBitForBit)
{
    // Service (x, y, z) becomes engine (z, x, y), and positions are also multiplied by 100: (1, 2,
    // 3) gives the position (300, 100, 200) and the scale (3, 1, 2).
    struct FToEngine
    {
        quorvel::thrift::Vector3 In;
        FVector Position;
        FVector Scale;
    } ToEngine[] = {
        {V3(1, 2, 3), FVector(300, 100, 200), FVector(3, 1, 2)},
        // z is narrowed before the multiplication
        {V3(0.1, 0.2, 0.3), FVector(30.000001907348633f, 10.0f, 20.0f), FVector(0.3f, 0.1f, 0.2f)},
    };
    for (const auto& Case : ToEngine)
    {
        const FVector Position = ThriftUtil::ThriftPositionToUnreal(Case.In);
        EXPECT_EQ(static_cast<double>(Position.X), static_cast<double>(Case.Position.X));
        EXPECT_EQ(Position.Y, Case.Position.Y);
        EXPECT_EQ(Position.Z, Case.Position.Z);
        EXPECT_EQ(ThriftUtil::ThriftScaleToUnreal(Case.In), Case.Scale);
    }
    // 0.3 is narrowed to a float before it is multiplied by 100, so the result is
    // 30.000001907348633 and not 30; widening X to double shows that float result exactly.
    EXPECT_EQ(static_cast<double>(ThriftUtil::ThriftPositionToUnreal(V3(0.1, 0.2, 0.3)).X), 30.000001907348633);

    struct FToService
    {
        FVector In;
        double X, Y, Z;
    } ToService[] = {
        {FVector(100, 200, 300), 2, 3, 1},
        {FVector(3, 1, 2), 0.009999999776482582, 0.019999999552965164, 0.029999999329447746},
    };
    // Engine (X, Y, Z) becomes service (Y, Z, X) divided by 100: (100, 200, 300) gives (2, 3, 1).
    // For (3, 1, 2) the expected doubles are the float results for 0.01, 0.02 and 0.03, widened.
    for (const auto& Case : ToService)
    {
        const auto Out = ThriftUtil::UnrealVectorToThrift(Case.In);
        EXPECT_EQ(Out.x, Case.X);
        EXPECT_EQ(Out.y, Case.Y);
        EXPECT_EQ(Out.z, Case.Z);
    }
}

TEST(Conversions, RotationsPermuteWithoutSignChanges)
{
    quorvel::thrift::Quaternion Identity;
    Identity.w = 1;
    // The service's identity (w = 1, the rest at their defaults) becomes engine (0, 0, 0, 1) and
    // converts back equal.
    const FQuat Engine = ThriftUtil::ThriftQuatToUnreal(Identity);
    EXPECT_EQ(Engine, FQuat(0, 0, 0, 1));
    const auto Back = ThriftUtil::UnrealQuatToThrift(Engine);
    EXPECT_EQ(Back, Identity);

    quorvel::thrift::Quaternion Q;
    Q.w = 0.5;
    Q.x = -0.1;
    Q.y = 0.2;
    Q.z = -0.3;
    // Service z, x and y become engine X, Y and Z, w is kept, and no sign is flipped: (w 0.5, x
    // -0.1, y 0.2, z -0.3) gives (-0.3, -0.1, 0.2, 0.5).
    EXPECT_EQ(ThriftUtil::ThriftQuatToUnreal(Q), FQuat(-0.3f, -0.1f, 0.2f, 0.5f));
    const auto Round = ThriftUtil::UnrealQuatToThrift(ThriftUtil::ThriftQuatToUnreal(Q));
    // The round trip passes through floats, so it returns -0.1f widened to double, not the double
    // -0.1.
    EXPECT_EQ(Round.x, static_cast<double>(-0.1f));
    EXPECT_EQ(Round.z, static_cast<double>(-0.3f));
}

TEST(Conversions, EngineTypedConversionsFollowTheSameAxes)
{
    // Uses the same axis order as the Thrift path: (1, 2, 3) becomes (300, 100, 200), and
    // rotations are permuted the same way in both directions.
    EXPECT_EQ(MathUtil::UnityPositionToUnreal(FVector(1, 2, 3)), FVector(300, 100, 200));
    EXPECT_EQ(MathUtil::UnityVectorToUnreal(FVector(1, 2, 3)), FVector(3, 1, 2));
    EXPECT_EQ(MathUtil::UnityRotationToUnreal(FQuat(0.1f, 0.2f, 0.3f, 0.9f)), FQuat(0.3f, 0.1f, 0.2f, 0.9f));
    EXPECT_EQ(MathUtil::UnrealRotationToUnity(FQuat(0.3f, 0.1f, 0.2f, 0.9f)), FQuat(0.1f, 0.2f, 0.3f, 0.9f));
    const FVector Unity = MathUtil::UnrealPositionToUnity(FVector(3, 1, 2));
    // On the way back to Unity, engine Y = 1 becomes exactly 1.0f × 0.01f, bit for bit.
    EXPECT_EQ(Bits(Unity.X), Bits(1.0f * 0.01f));
    EXPECT_EQ(static_cast<double>(Unity.Z), 0.029999999329447746);
}

TEST(Conversions, VerticalFieldOfViewBecomesHorizontal)
{
    struct FCase
    {
        float Vertical;
        float Aspect;
        double Horizontal;
    } Cases[] = {
        {90.0f, 1.0f, 90.00000762939453},
        {60.0f, 16.0f / 9.0f, 91.49285125732422},
        {90.0f, 2.0f, 126.8698959350586},
        {0.0f, 1.5f, 0.0},
    };
    // Each expected value equals 2·atan(aspect·tan(vertical/2)) computed in float and then
    // widened. 90 degrees at aspect 2 gives 126.87, 90 degrees at aspect 1 comes out as 90.0000076
    // because of rounding, and 0 stays 0.
    for (const FCase& Case : Cases)
    {
        EXPECT_EQ(static_cast<double>(MathUtil::VerticalFoVToHorizontal(Case.Vertical, Case.Aspect)), Case.Horizontal)
            << Case.Vertical << " / " << Case.Aspect;
    }
}

TEST(Conversions, TrackedObjectTypesAndRolesMapByTheirTablesAndAnythingElseIsUnknown)
{
    using quorvel::data::AssignedRole;
    using quorvel::data::ObjectType;
    // Values 0 to 5 each map to their own type; 6 and 255 are outside the table and become
    // UNKNOWN.
    const std::pair<uint8, ObjectType::type> Types[] = {
        {0, ObjectType::UNKNOWN},  {1, ObjectType::HMD},     {2, ObjectType::CONTROLLER}, {3, ObjectType::TRACKER},
        {4, ObjectType::BASE_STATION}, {5, ObjectType::VIRTUAL}, {6, ObjectType::UNKNOWN},    {255, ObjectType::UNKNOWN},
    };
    for (const auto& Row : Types)
    {
        EXPECT_EQ(SdkCustomTrackedObjectMediator::UnrealObjectTypeToThrift(static_cast<EObjectType>(Row.first)), Row.second)
            << int(Row.first);
    }
    // Roles 0 to 3 are mapped; 4 and 200 become UNKNOWN.
    const std::pair<uint8, AssignedRole::type> Roles[] = {
        {0, AssignedRole::UNKNOWN}, {1, AssignedRole::HEAD}, {2, AssignedRole::LEFT_HAND},
        {3, AssignedRole::RIGHT_HAND}, {4, AssignedRole::UNKNOWN}, {200, AssignedRole::UNKNOWN},
    };
    for (const auto& Row : Roles)
    {
        EXPECT_EQ(SdkCustomTrackedObjectMediator::UnrealAssignedRoleToThrift(static_cast<EAssignedRole>(Row.first)), Row.second)
            << int(Row.first);
    }
}
