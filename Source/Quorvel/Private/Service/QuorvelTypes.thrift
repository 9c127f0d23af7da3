// Geometry and texture records shared with the compositing service.
namespace cpp quorvel.thrift

struct Vector3 {
  1: required double x,
  2: required double y,
  3: required double z,
}

// Note the order: w comes first.
struct Quaternion {
  1: required double w,
  2: required double x,
  3: required double y,
  4: required double z,
}

struct Pose {
  1: required Vector3 position,
  2: required Quaternion rotation,
}

// A GPU texture one process shares with the other.
struct SharedTex {
  1: required i64 handle,
  2: required i32 width,
  3: required i32 height,
  4: required i32 format,
}

// One named shared texture, as the service announces it.
struct SharedTexPacket {
  1: required string id,
  2: required SharedTex info,
}
