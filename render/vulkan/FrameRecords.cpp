// Per-frame GPU records and the device-free rules of the frame's draw.
#include "render/vulkan/FrameRecords.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include <glm/geometric.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "engine/jobs/JobSystem.h"

namespace halvek {

namespace {
// Copies the 16 floats in the order glm stores them (column-major).
void copyMatrix(float* out, const glm::mat4& m) { std::memcpy(out, glm::value_ptr(m), sizeof(float) * 16); }

std::uint32_t bits(float value) {
    std::uint32_t out = 0;
    std::memcpy(&out, &value, sizeof(out));
    return out;
}
} // namespace

// A zero, tiny or non-finite length returns the fallback exactly as passed, without normalizing
// it.
glm::vec3 safeNormalize(const glm::vec3& direction, const glm::vec3& fallback) {
    const float length = glm::length(direction);
    if (!std::isfinite(length) || length < 1e-8f) return fallback;
    return direction / length;
}

// The direction falls back to straight down. The finiteness check covers position, radius,
// intensity and color; the direction is already guarded by safeNormalize, and extra is not
// checked.
GpuLight makeGpuLight(const FrameLight& light) {
    GpuLight out{};
    const glm::vec3 direction = safeNormalize(light.direction, glm::vec3(0.0f, -1.0f, 0.0f));
    for (int i = 0; i < 3; ++i) {
        out.position[i] = light.position[i];
        out.color[i] = light.color[i];
        out.direction[i] = direction[i];
    }
    out.radius = light.radius;
    out.intensity = light.intensity;
    out.extra = light.extra;
    // A light with a value that is not finite lights nothing (radius 0)
    // instead of reaching the shader.
    const float values[] = {light.position[0], light.position[1], light.position[2], light.radius,
                            light.intensity,   light.color[0],    light.color[1],    light.color[2]};
    if (!std::all_of(std::begin(values), std::end(values), [](float v) { return std::isfinite(v); })) {
        out = GpuLight{};
        out.direction[1] = -1.0f;
    }
    return out;
}

// At least one record is always returned: an empty light list yields one zero-initialized
// GpuLight.
std::vector<GpuLight> packLights(const std::vector<FrameLight>& lights) {
    std::vector<GpuLight> out;
    out.reserve(std::max<std::size_t>(lights.size(), 1));
    for (const auto& light : lights) out.push_back(makeGpuLight(light));
    if (out.empty()) out.push_back(GpuLight{});
    return out;
}

// Each cluster record is {offset into indices, count}, with each list cut to kMaxLightsPerCluster.
// Lists of 3 and 2 lights give {0,3} and {3,2} over 5 indices. An empty grid still yields one
// {0,0} cluster and one index.
void packLightGrid(const ClusteredLightGrid& grid, std::vector<ClusterRecord>& clusters,
                   std::vector<std::uint32_t>& indices) {
    clusters.clear();
    indices.clear();
    clusters.reserve(grid.clusters.size());
    for (const auto& list : grid.clusters) {
        const std::size_t count = std::min<std::size_t>(list.size(), ClusteredLightGrid::kMaxLightsPerCluster);
        clusters.push_back({static_cast<std::uint32_t>(indices.size()), static_cast<std::uint32_t>(count)});
        indices.insert(indices.end(), list.begin(), list.begin() + static_cast<std::ptrdiff_t>(count));
    }
    if (clusters.empty()) clusters.push_back({0, 0});
    if (indices.empty()) indices.push_back(0);
}

DrawItem standaloneBoxItem() {
    DrawItem item;
    item.color = glm::vec4(0.12f, 0.48f, 0.62f, 1.0f);
    item.roughness = 0.4f;
    item.metallic = 0.4f;
    item.emissive = 0.15f;
    return item;
}

// With a null frame the constants use an identity viewProjection and the default light. Sky items
// take skyViewProjection. textureFlags adds 2 for texture3 and 1 for texture2, so both set give
// 3.0.
DrawConstants makeDrawConstants(const DrawItem& item, const RenderFrame* frame) {
    DrawConstants out{};
    glm::mat4 viewProjection(1.0f);
    glm::vec3 light(-0.35f, -1.0f, -0.25f);
    if (frame) {
        viewProjection = item.sky ? frame->skyViewProjection : frame->viewProjection;
        light = frame->lightDirection;
    }
    copyMatrix(out.viewProjection, viewProjection);
    for (int i = 0; i < 4; ++i) out.color[i] = item.color[i];
    out.material[0] = item.roughness;
    out.material[1] = item.metallic;
    out.material[2] = item.emissive;
    out.textureFlags = (item.texture3 != 0 ? 2.0f : 0.0f) + (item.texture2 != 0 ? 1.0f : 0.0f);
    // The fallback is the normalized default direction, so a degenerate frame light lights items
    // as if no frame had been given.
    const glm::vec3 direction = safeNormalize(light, glm::normalize(glm::vec3(-0.35f, -1.0f, -0.25f)));
    for (int i = 0; i < 3; ++i) out.lightDirection[i] = direction[i];
    out.reserved = 0.0f;
    return out;
}

// Identity model with rtFactors (1, 1, 0); the third factor and every other field stay zero from
// value-initialization.
InstanceRecord defaultInstanceRecord() {
    InstanceRecord record{};
    copyMatrix(record.model, glm::mat4(1.0f));
    record.rtFactors[0] = 1.0f;
    record.rtFactors[1] = 1.0f;
    return record;
}

std::size_t instanceRecordCount(const std::vector<RenderBatch>& batches) {
    std::size_t total = 0;
    for (const auto& batch : batches) total += batch.transforms.size();
    return total;
}

// Sizes the output to the total transform count and fills it on the calling thread, because no job
// system is passed.
std::vector<InstanceRecord> packInstanceRecords(const std::vector<RenderBatch>& batches,
                                                const std::function<glm::vec3(std::uint32_t)>& rtFactors) {
    std::vector<InstanceRecord> out(instanceRecordCount(batches));
    packInstanceRecordsInto(batches, rtFactors, out.data(), nullptr);
    return out;
}

namespace {

// Lists shorter than this are written by the caller alone: handing out the
// stretches would cost more than it saves.
constexpr std::size_t kParallelInstanceRecords = 16384;

// Records [begin, end) of the whole list; `batch` is the batch holding
// record `begin`, `firsts` the first record and `bones` the first bone of
// every batch.
void packStretch(const std::vector<RenderBatch>& batches, const std::vector<std::size_t>& firsts,
                 const std::vector<std::uint32_t>& bones,
                 const std::function<glm::vec3(std::uint32_t)>& rtFactors, std::size_t batch, std::size_t begin,
                 std::size_t end, InstanceRecord* out) {
    // The outer loop moves `batch` forward to the batch holding `at`, skipping empty batches whose
    // firsts are equal. The inner loop writes until the stretch or the batch ends, with `i` as the
    // index within the batch.
    std::size_t at = begin;
    while (at < end) {
        while (firsts[batch + 1] <= at) ++batch;
        const RenderBatch& source = batches[batch];
        const auto boneCount = static_cast<std::uint32_t>(source.item.bonePalette.size());
        const float firstBone = static_cast<float>(bones[batch]);
        const std::size_t stop = std::min(end, firsts[batch + 1]);
        for (std::size_t i = at - firsts[batch]; at < stop; ++at, ++i) {
            InstanceRecord record;
            copyMatrix(record.model, source.transforms[i]);
            // A batch with fewer instanceIds than transforms gives id 0 to the extra records.
            // Without a callback the factors are (1, 1, 0).
            const std::uint32_t id = i < source.instanceIds.size() ? source.instanceIds[i] : 0;
            const glm::vec3 factors = rtFactors ? rtFactors(id) : glm::vec3(1.0f, 1.0f, 0.0f);
            record.rtFactors[0] = factors.x;
            record.rtFactors[1] = factors.y;
            record.rtFactors[2] = factors.z;
            record.itemId = static_cast<float>(id);
            record.firstBone = firstBone;
            record.boneCount = static_cast<float>(boneCount);
            record.skinned = boneCount > 0 ? 1.0f : 0.0f;
            record.reserved = 0.0f;
            out[at] = record;
        }
    }
}

} // namespace

void packInstanceRecordsInto(const std::vector<RenderBatch>& batches,
                             const std::function<glm::vec3(std::uint32_t)>& rtFactors, InstanceRecord* out,
                             JobSystem* jobs) {
    // Each batch's first record and first bone: the running bone index
    // advances by every batch's bone count, instances or not.
    std::vector<std::size_t> firsts(batches.size() + 1, 0);
    std::vector<std::uint32_t> bones(batches.size(), 0);
    std::uint32_t boneCursor = 0;
    // For batches with 2, 0 and 3 transforms and palettes of 4, 0 and 2 bones, firsts is {0,2,2,5}
    // and bones is {0,4,4}.
    for (std::size_t b = 0; b < batches.size(); ++b) {
        firsts[b + 1] = firsts[b] + batches[b].transforms.size();
        bones[b] = boneCursor;
        boneCursor += static_cast<std::uint32_t>(batches[b].item.bonePalette.size());
    }
    const std::size_t total = firsts.back();
    const std::uint64_t workers = jobs ? jobs->workerCount() : 0;
    // Any rtFactors callback, no workers, or fewer than 16384 records keeps all the writing on the
    // caller's thread.
    if (rtFactors || workers == 0 || total < kParallelInstanceRecords) {
        packStretch(batches, firsts, bones, rtFactors, 0, 0, total, out);
        return;
    }
    // The job count is one more than the worker count, in equal stretches rounded up. With 3
    // workers and 20000 records that is 4 stretches of 5000.
    const std::size_t stretches = static_cast<std::size_t>(workers) + 1;
    const std::size_t length = (total + stretches - 1) / stretches;
    jobs->parallelFor(
        stretches,
        [&](std::uint64_t k) {
            const std::size_t begin = static_cast<std::size_t>(k) * length;
            const std::size_t end = std::min(total, begin + length);
            if (begin >= end) return;
            // upper_bound finds the first entry greater than `begin`, and one less than that is
            // the batch holding it. With firsts {0,2,2,5} and begin 2 this gives batch 2, stepping
            // past the empty batch 1.
            const auto batch = static_cast<std::size_t>(std::upper_bound(firsts.begin(), firsts.end(), begin) -
                                                        firsts.begin()) - 1;
            // nullptr is passed because this branch runs only when rtFactors is empty.
            packStretch(batches, firsts, bones, nullptr, batch, begin, end, out);
        },
        1);
}

// 1920×1080 at 0.5 gives 960×540. At 0.01, 1920 gives 19 and is raised to 64. Taking the min with
// the side keeps a 40-pixel side at 40 and stops a scale above 1 from growing past the swapchain.
PixelExtent renderExtentFor(PixelExtent swapchain, float scale, bool scaled) {
    if (!scaled) return swapchain;
    // The 64-pixel floor never goes past the window-sized targets.
    const auto scaledSide = [scale](std::uint32_t side) {
        const double value = std::trunc(static_cast<double>(side) * static_cast<double>(scale));
        return std::min(side, static_cast<std::uint32_t>(std::max(64.0, value)));
    };
    return {scaledSide(swapchain.width), scaledSide(swapchain.height)};
}

// Without a frame nothing is scaled. An active upscaler forces scaling even at scale 1.0;
// otherwise only scales below 0.995 count.
bool renderIsScaled(bool haveFrame, bool upscalerActive, float scale) {
    return haveFrame && (upscalerActive || scale < 0.995f);
}

// Maps a swapchain-space viewport into the render extent. An empty viewport or swapchain returns
// the whole render rect. Swapchain 1920×1080, render 960×540 and viewport {100,50,800,600} give
// {50,25,400,300}. The 64-bit math and the final clamps keep the rect at least 1×1 and inside the
// render extent.
PixelRect sceneViewport(const std::array<std::int32_t, 4>& viewport, PixelExtent swapchain, PixelExtent render) {
    PixelRect rect{0, 0, render.width, render.height};
    if (viewport[2] <= 0 || viewport[3] <= 0 || swapchain.width == 0 || swapchain.height == 0) return rect;
    const std::int64_t sw = swapchain.width;
    const std::int64_t sh = swapchain.height;
    const std::int64_t x = std::clamp<std::int64_t>(viewport[0], 0, sw - 1);
    const std::int64_t y = std::clamp<std::int64_t>(viewport[1], 0, sh - 1);
    const std::int64_t w = std::min<std::int64_t>(viewport[2], sw - x);
    const std::int64_t h = std::min<std::int64_t>(viewport[3], sh - y);
    const double sx = static_cast<double>(render.width) / static_cast<double>(sw);
    const double sy = static_cast<double>(render.height) / static_cast<double>(sh);
    std::int64_t ox = static_cast<std::int64_t>(std::floor(static_cast<double>(x) * sx));
    std::int64_t oy = static_cast<std::int64_t>(std::floor(static_cast<double>(y) * sy));
    std::int64_t ow = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::floor(static_cast<double>(w) * sx)));
    std::int64_t oh = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::floor(static_cast<double>(h) * sy)));
    const std::int64_t rw = render.width;
    const std::int64_t rh = render.height;
    ox = std::clamp<std::int64_t>(ox, 0, std::max<std::int64_t>(rw - 1, 0));
    oy = std::clamp<std::int64_t>(oy, 0, std::max<std::int64_t>(rh - 1, 0));
    ow = std::max<std::int64_t>(1, std::min(ow, rw - ox));
    oh = std::max<std::int64_t>(1, std::min(oh, rh - oy));
    rect.x = static_cast<std::int32_t>(ox);
    rect.y = static_cast<std::int32_t>(oy);
    rect.width = static_cast<std::uint32_t>(ow);
    rect.height = static_cast<std::uint32_t>(oh);
    return rect;
}

// The running totals of transform counts, matching firsts in packInstanceRecordsInto, so a batch's
// first instance is where its records start.
std::vector<std::uint32_t> batchFirstInstances(const std::vector<RenderBatch>& batches) {
    std::vector<std::uint32_t> out;
    out.reserve(batches.size());
    std::uint32_t cursor = 0;
    for (const auto& batch : batches) {
        out.push_back(cursor);
        cursor += static_cast<std::uint32_t>(batch.transforms.size());
    }
    return out;
}

// Only batches with mesh 0 are planned; all others keep groupOfBatch -1. Batches with identical
// textures and material bits share a group, which gets one command per batch. Groups are ordered
// by first appearance, and firstBatch is the first batch of each look.
IndirectPlan planIndirectDraws(const std::vector<RenderBatch>& batches, const std::vector<std::uint32_t>& firstInstances,
                               ShapeRange box, ShapeRange cylinder) {
    IndirectPlan plan;
    plan.groupOfBatch.assign(batches.size(), -1);
    std::map<std::array<std::uint32_t, 11>, std::size_t> groupByLook;
    for (std::size_t b = 0; b < batches.size(); ++b) {
        const DrawItem& item = batches[b].item;
        if (item.mesh != 0) continue;
        const std::array<std::uint32_t, 11> key{item.texture,        item.texture2,     item.texture3,
                                                bits(item.color.r),  bits(item.color.g), bits(item.color.b),
                                                bits(item.color.a),  bits(item.roughness), bits(item.metallic),
                                                bits(item.emissive), bits(item.materialExtra)};
        auto [it, inserted] = groupByLook.try_emplace(key, plan.groups.size());
        if (inserted) {
            IndirectGroup group;
            group.firstBatch = b;
            plan.groups.push_back(std::move(group));
        }
        const ShapeRange shape = item.builtinShape == 0 ? box : cylinder;
        // The values go in aggregate order: vertex count, instance count, first vertex, first
        // instance. builtinShape 0 selects the box and any other value selects the cylinder.
        plan.groups[it->second].commands.push_back({shape.vertexCount,
                                                    static_cast<std::uint32_t>(batches[b].transforms.size()),
                                                    shape.firstVertex, firstInstances[b]});
        plan.groupOfBatch[b] = static_cast<std::int64_t>(it->second);
    }
    return plan;
}

// Sets each group's byteOffset to where its commands start in the returned list, so it changes the
// plan it is given. Groups of 3 and 2 commands get offsets 0 and 3 × sizeof(IndirectCommand).
std::vector<IndirectCommand> flattenIndirectCommands(IndirectPlan& plan) {
    std::vector<IndirectCommand> out;
    for (auto& group : plan.groups) {
        group.byteOffset = out.size() * sizeof(IndirectCommand);
        out.insert(out.end(), group.commands.begin(), group.commands.end());
    }
    return out;
}

} // namespace halvek
