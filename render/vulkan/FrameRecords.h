// The per-frame records the renderer writes for the GPU (instances, push
// constants, scene and light records, indirect commands) and the small rules
// of the frame's draw that need no device: render extent, viewport clamp and
// the grouping of built-in shapes into indirect draws.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "render/api/DrawItem.h"
#include "render/api/RenderFrame.h"
#include "render/prepare/PreparedRenderFrame.h"

namespace halvek {

class JobSystem;

// One instance of vertex binding 1.
struct InstanceRecord {
    float model[16];
    float rtFactors[3];
    float itemId;
    float firstBone;
    float boneCount;
    float skinned;
    float reserved;
};
static_assert(sizeof(InstanceRecord) == 96);

// Push constants of one draw.
struct DrawConstants {
    float viewProjection[16];
    float color[4];
    float material[3];  // roughness, metallic, emissive
    float textureFlags; // texture3 ? 2 : 0 + texture2 ? 1 : 0
    float lightDirection[3];
    float reserved;
};
static_assert(sizeof(DrawConstants) == 112);

// Uniform binding 3.
struct SceneConstants {
    float cameraPosition[3];
    float clusterRange;
    std::uint32_t clusterCounts[3];
    std::uint32_t lightCount;
    float renderSize[2];
    float inverseRenderSize[2];
    float previousViewProjection[16];
    float clipJitter[2];
    float pixelJitter[2];
};
static_assert(sizeof(SceneConstants) == 128);

// Uniform binding 5.
struct RayTracingConstants {
    std::uint32_t path;
    std::uint32_t effects;
    std::uint32_t boxCount;
    std::uint32_t quality;
    float cameraPosition[3];
    float rayDistance;
    float occlusionDistance;
    float occlusionScale;
    float sampleCount;
    float detail;
};
static_assert(sizeof(RayTracingConstants) == 48);

// Storage binding 0.
struct GpuLight {
    float position[3];
    float radius;
    float color[3];
    float intensity;
    float direction[3];
    float extra;
};
static_assert(sizeof(GpuLight) == 48);

// Storage binding 1.
struct ClusterRecord {
    std::uint32_t offset;
    std::uint32_t count;
};
static_assert(sizeof(ClusterRecord) == 8);

// Storage binding 4: one ray-tracing box (minimum, maximum, colour).
struct RtBoxRecord {
    float minimum[4];
    float maximum[4];
    float color[4];
};
static_assert(sizeof(RtBoxRecord) == 48);

// VkDrawIndirectCommand's layout.
struct IndirectCommand {
    std::uint32_t vertexCount;
    std::uint32_t instanceCount;
    std::uint32_t firstVertex;
    std::uint32_t firstInstance;
};
static_assert(sizeof(IndirectCommand) == 16);

// First vertex and vertex count of a built-in shape.
struct ShapeRange {
    std::uint32_t firstVertex = 0;
    std::uint32_t vertexCount = 0;
};

// A direction of unit length; a zero or non-finite one becomes the fallback,
// so a light or sun without a direction never puts NaN into the GPU data.
glm::vec3 safeNormalize(const glm::vec3& direction, const glm::vec3& fallback);

GpuLight makeGpuLight(const FrameLight& light);

// Lights, cluster records and light indices as uploaded (never empty).
std::vector<GpuLight> packLights(const std::vector<FrameLight>& lights);
void packLightGrid(const ClusteredLightGrid& grid, std::vector<ClusterRecord>& clusters,
                   std::vector<std::uint32_t>& indices);

// Push constants for one item; a null frame gives the standalone box's values.
DrawConstants makeDrawConstants(const DrawItem& item, const RenderFrame* frame);

// The default item the standalone loop draws when there is no frame.
DrawItem standaloneBoxItem();

// Instance records of all batches in order; `rtFactors` gives the ray-traced
// factors of an item id (null for the default (1, 1, 0)).
std::vector<InstanceRecord> packInstanceRecords(const std::vector<RenderBatch>& batches,
                                                const std::function<glm::vec3(std::uint32_t)>& rtFactors);

// How many instance records the batches take.
std::size_t instanceRecordCount(const std::vector<RenderBatch>& batches);

// The same records written straight to `out`, which has room for
// instanceRecordCount(batches) of them (e.g. a mapped instance buffer). With
// `jobs` and no `rtFactors`, a long list is written in stretches on its
// workers as well; every record is the same either way.
void packInstanceRecordsInto(const std::vector<RenderBatch>& batches,
                             const std::function<glm::vec3(std::uint32_t)>& rtFactors, InstanceRecord* out,
                             JobSystem* jobs);
InstanceRecord defaultInstanceRecord();

// Render size in pixels: the swapchain size, or the scaled size of at least 64
// by 64 (never more than the swapchain's) when rendering is scaled.
struct PixelExtent {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
PixelExtent renderExtentFor(PixelExtent swapchain, float scale, bool scaled);

// True when the scene goes to the off-screen target and is blitted up.
bool renderIsScaled(bool haveFrame, bool upscalerActive, float scale);

// Viewport and scissor of the scene pass: the whole render extent, or the
// frame's rectangle (swapchain pixels) clamped to the swapchain and scaled to
// the render extent.
struct PixelRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
PixelRect sceneViewport(const std::array<std::int32_t, 4>& viewport, PixelExtent swapchain, PixelExtent render);

// Built-in shapes of equal look drawn together: one group per look, each with
// one command per batch. `groupOfBatch` is -1 for batches drawn otherwise.
struct IndirectGroup {
    std::size_t firstBatch = 0;
    std::vector<IndirectCommand> commands;
    std::uint64_t byteOffset = 0;
    bool drawn = false;
};
struct IndirectPlan {
    std::vector<IndirectGroup> groups;
    std::vector<std::int64_t> groupOfBatch;
};
IndirectPlan planIndirectDraws(const std::vector<RenderBatch>& batches, const std::vector<std::uint32_t>& firstInstances,
                               ShapeRange box, ShapeRange cylinder);
// All groups' commands laid out group after group.
std::vector<IndirectCommand> flattenIndirectCommands(IndirectPlan& plan);

// First instance of each batch: the instances of all batches before it.
std::vector<std::uint32_t> batchFirstInstances(const std::vector<RenderBatch>& batches);

} // namespace halvek
