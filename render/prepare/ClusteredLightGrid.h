// Builds the clustered light grid of a frame: each light's index goes into
// every screen tile and distance slice its sphere may touch.
#pragma once

#include "render/api/RenderFrame.h"
#include "render/prepare/PreparedRenderFrame.h"

namespace halvek {

ClusteredLightGrid buildClusteredLightGrid(const RenderFrame& frame);

} // namespace halvek
