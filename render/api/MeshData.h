// The upload records of IRenderBackend: the engine's mesh and texture records.
#pragma once

#include "engine/assets/MeshData.h"
