// The coarse unit sphere the editor uploads at start-up and draws wherever an
// entity needs a mesh and has no imported one.
#pragma once

#include "render/api/MeshData.h"

namespace halvek {

// 9 rings of 13 vertices (117; the last of a ring repeats the first with u = 1)
// and 8 bands of 12 quads as 192 triangles (576 indices); radius 1, Y up.
MeshData makeUvSphereMesh();

} // namespace halvek
