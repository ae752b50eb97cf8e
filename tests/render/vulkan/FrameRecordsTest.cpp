// The frame's GPU records and its device-free rules: render extent, viewport
// clamp and scale, indirect grouping and instance packing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/jobs/JobSystem.h"
#include "render/vulkan/FrameRecords.h"
#include "render/vulkan/RenderHooks.h"

namespace halvek {
namespace {

TEST(FrameRecords, RenderExtent) {
    struct Case {
        const char* what;
        PixelExtent swapchain;
        float scale;
        bool scaled;
        std::uint32_t width, height;
    };
    const Case cases[] = {
        {"direct rendering keeps the swapchain size", {1280, 720}, 0.5f, false, 1280, 720},
        {"half scale", {1280, 720}, 0.5f, true, 640, 360},
        {"tiny window stays at least 64 x 64", {100, 80}, 0.5f, true, 64, 64},
        {"truncates", {1001, 333}, 0.75f, true, 750, 249},
        {"a window under 64 pixels keeps its own size", {48, 40}, 0.6f, true, 48, 40},
        {"only the short side is held to the window", {300, 50}, 0.5f, true, 150, 50},
    };
    for (const auto& c : cases) {
        const PixelExtent e = renderExtentFor(c.swapchain, c.scale, c.scaled);
        EXPECT_EQ(e.width, c.width) << c.what;
        EXPECT_EQ(e.height, c.height) << c.what;
    }
}

// The first argument gates everything: when it is false nothing is scaled, even at 0.5. When it is
// set, the second argument forces scaling even at a scale of 1. Otherwise only the scale decides:
// 0.994 counts as scaled, while 0.995 and 1.0 do not, so the cutoff lies between those two values.
TEST(FrameRecords, ScaledRenderingRule) {
    EXPECT_FALSE(renderIsScaled(true, false, 1.0f));
    EXPECT_TRUE(renderIsScaled(true, false, 0.994f));
    EXPECT_FALSE(renderIsScaled(true, false, 0.995f));
    EXPECT_TRUE(renderIsScaled(true, true, 1.0f));
    EXPECT_FALSE(renderIsScaled(false, true, 0.5f));
}

// The viewport array is x, y, width, height in swapchain pixels, with a zero width meaning the
// whole render area. It is clamped to the swapchain first and then scaled by render over
// swapchain. For example, {400, 0, 400, 600} at a ratio of 0.5 becomes {200, 0, 200, 300}. {1, 1,
// 1, 1} scales to 0.5 and floors to 0, and its size is then raised to 1.
TEST(FrameRecords, SceneViewport) {
    struct Case {
        const char* what;
        std::array<std::int32_t, 4> viewport;
        PixelExtent swapchain, render;
        PixelRect expected;
    };
    const Case cases[] = {
        {"no rectangle: the whole render area", {0, 0, 0, 0}, {800, 600}, {800, 600}, {0, 0, 800, 600}},
        {"width 0 means the whole area", {10, 10, 0, 50}, {800, 600}, {400, 300}, {0, 0, 400, 300}},
        {"inside the window", {100, 50, 200, 100}, {800, 600}, {800, 600}, {100, 50, 200, 100}},
        {"reaching past the edge is cut", {700, 500, 400, 400}, {800, 600}, {800, 600}, {700, 500, 100, 100}},
        {"negative origin is clamped", {-50, -20, 100, 100}, {800, 600}, {800, 600}, {0, 0, 100, 100}},
        {"origin past the window keeps one pixel", {900, 700, 10, 10}, {800, 600}, {800, 600}, {799, 599, 1, 1}},
        {"scaled to the render extent", {400, 0, 400, 600}, {800, 600}, {400, 300}, {200, 0, 200, 300}},
        {"scaled sizes floor but stay at least 1", {1, 1, 1, 1}, {800, 600}, {400, 300}, {0, 0, 1, 1}},
    };
    // Each expectation carries the case text, so a failure names its row.
    for (const auto& c : cases) {
        const PixelRect r = sceneViewport(c.viewport, c.swapchain, c.render);
        EXPECT_EQ(r.x, c.expected.x) << c.what;
        EXPECT_EQ(r.y, c.expected.y) << c.what;
        EXPECT_EQ(r.width, c.expected.width) << c.what;
        EXPECT_EQ(r.height, c.expected.height) << c.what;
    }
}

// Builds a batch whose instance i is translated to x = i with instance id i + 1. Later tests read
// both values back from the packed records, for example model[12] and itemId.
RenderBatch builtinBatch(std::uint32_t shape, glm::vec4 color, std::size_t instances, std::uint32_t mesh = 0) {
    RenderBatch batch;
    batch.item.builtinShape = shape;
    batch.item.mesh = mesh;
    batch.item.color = color;
    for (std::size_t i = 0; i < instances; ++i) {
        batch.transforms.push_back(glm::translate(glm::mat4(1.0f), glm::vec3(static_cast<float>(i), 0.0f, 0.0f)));
        batch.instanceIds.push_back(static_cast<std::uint32_t>(i + 1));
    }
    return batch;
}

// firstInstance values are a running sum of instance counts: 2, 1, 4, 1, 1 give 0, 2, 3, 7, 8.
// Batches with the same look share a group, and each group gets one command per batch. A batch
// with a nonzero mesh gets group -1 and stays out of the indirect plan.
TEST(FrameRecords, IndirectGrouping) {
    const glm::vec4 red(1, 0, 0, 1);
    const glm::vec4 blue(0, 0, 1, 1);
    std::vector<RenderBatch> batches = {
        builtinBatch(0, red, 2),      // group 0: box
        builtinBatch(3, red, 1),      // group 0: cylinder, same look
        builtinBatch(0, blue, 4),     // group 1
        builtinBatch(0, red, 1, 7),   // a mesh: drawn on its own
        builtinBatch(1, blue, 1),     // group 1
    };
    // Batch 4 keeps texture2 at 0 and still joins group 1 with batch 2, even though its shape
    // differs.
    batches[4].item.texture2 = 0;
    const auto firsts = batchFirstInstances(batches);
    EXPECT_EQ(firsts, (std::vector<std::uint32_t>{0, 2, 3, 7, 8}));

    // The two ranges are {first vertex, vertex count}. The box commands take {0, 36}, and the
    // cylinder command takes {36, 240}.
    IndirectPlan plan = planIndirectDraws(batches, firsts, {0, 36}, {36, 240});
    ASSERT_EQ(plan.groups.size(), 2u);
    EXPECT_EQ(plan.groupOfBatch, (std::vector<std::int64_t>{0, 0, 1, -1, 1}));
    EXPECT_EQ(plan.groups[0].firstBatch, 0u);
    ASSERT_EQ(plan.groups[0].commands.size(), 2u);
    const IndirectCommand& box = plan.groups[0].commands[0];
    EXPECT_EQ(box.vertexCount, 36u);
    EXPECT_EQ(box.instanceCount, 2u);
    EXPECT_EQ(box.firstVertex, 0u);
    EXPECT_EQ(box.firstInstance, 0u);
    const IndirectCommand& cylinder = plan.groups[0].commands[1];
    EXPECT_EQ(cylinder.vertexCount, 240u);
    EXPECT_EQ(cylinder.firstVertex, 36u);
    EXPECT_EQ(cylinder.firstInstance, 2u);
    EXPECT_EQ(plan.groups[1].firstBatch, 2u);
    // Group 1's second command belongs to batch 4, so it starts at that batch's running instance
    // offset of 8.
    EXPECT_EQ(plan.groups[1].commands[1].firstInstance, 8u);

    // Flattening concatenates the groups' commands in order, and each group records where its
    // commands start. Group 1 begins after group 0's two commands, at byte 32, which is two
    // 16-byte commands of four 32-bit fields. flat[2] is therefore batch 2's command, with 4
    // instances.
    const auto flat = flattenIndirectCommands(plan);
    ASSERT_EQ(flat.size(), 4u);
    EXPECT_EQ(plan.groups[0].byteOffset, 0u);
    EXPECT_EQ(plan.groups[1].byteOffset, 32u);
    EXPECT_EQ(flat[2].instanceCount, 4u);
}

// The color alone does not decide grouping. A different materialExtra or texture3 each split off a
// group, so three otherwise equal batches give three groups.
TEST(FrameRecords, IndirectGroupsCompareMaterialBits) {
    std::vector<RenderBatch> batches = {builtinBatch(0, {0.5f, 0.5f, 0.5f, 1.0f}, 1),
                                        builtinBatch(0, {0.5f, 0.5f, 0.5f, 1.0f}, 1),
                                        builtinBatch(0, {0.5f, 0.5f, 0.5f, 1.0f}, 1)};
    batches[1].item.materialExtra = 0.25f;
    batches[2].item.texture3 = 4;
    const IndirectPlan plan = planIndirectDraws(batches, batchFirstInstances(batches), {0, 36}, {36, 240});
    EXPECT_EQ(plan.groups.size(), 3u);
}

// Packing writes one record per instance in batch order. firstBone is a running sum of bone
// palette sizes: batch 0 has 5 bones starting at 0, and both instances of batch 1 share the range
// starting at 5. All fields are stored as floats.
TEST(FrameRecords, InstanceRecords) {
    std::vector<RenderBatch> batches = {builtinBatch(0, {1, 1, 1, 1}, 1, 2), builtinBatch(0, {1, 1, 1, 1}, 2, 3)};
    batches[0].item.bonePalette.assign(5, glm::mat4(1.0f));
    batches[1].item.bonePalette.assign(3, glm::mat4(2.0f));
    batches[1].instanceIds = {9, 4};
    const auto records = packInstanceRecords(batches, nullptr);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].firstBone, 0.0f);
    EXPECT_EQ(records[0].boneCount, 5.0f);
    EXPECT_EQ(records[0].skinned, 1.0f);
    EXPECT_EQ(records[1].firstBone, 5.0f);
    EXPECT_EQ(records[1].boneCount, 3.0f);
    EXPECT_EQ(records[2].firstBone, 5.0f);
    EXPECT_EQ(records[1].itemId, 9.0f);
    EXPECT_EQ(records[2].itemId, 4.0f);
    // model is column-major, so index 12 holds the x translation.
    EXPECT_EQ(records[2].model[12], 1.0f);  // second instance is translated by x = 1
    // With no callback, rtFactors default to 1, 1, 0.
    EXPECT_EQ(records[0].rtFactors[0], 1.0f);
    EXPECT_EQ(records[0].rtFactors[1], 1.0f);
    EXPECT_EQ(records[0].rtFactors[2], 0.0f);
    EXPECT_EQ(records[0].reserved, 0.0f);

    // The callback receives each instance id and its vector becomes rtFactors. The third component
    // equal to 9 shows it was called with batch 1's first id.
    const auto shaded = packInstanceRecords(batches, [](std::uint32_t id) { return glm::vec3(0.34f, 0.48f, float(id)); });
    EXPECT_FLOAT_EQ(shaded[1].rtFactors[0], 0.34f);
    EXPECT_FLOAT_EQ(shaded[1].rtFactors[2], 9.0f);

    std::vector<RenderBatch> plain = {builtinBatch(0, {1, 1, 1, 1}, 1)};
    const auto unskinned = packInstanceRecords(plain, nullptr);
    EXPECT_EQ(unskinned[0].skinned, 0.0f);
    EXPECT_EQ(unskinned[0].boneCount, 0.0f);

    // The default record holds an identity model, rtFactors[0] of 1 and item id 0.
    const InstanceRecord fallback = defaultInstanceRecord();
    EXPECT_EQ(fallback.model[0], 1.0f);
    EXPECT_EQ(fallback.model[15], 1.0f);
    EXPECT_EQ(fallback.rtFactors[0], 1.0f);
    EXPECT_EQ(fallback.itemId, 0.0f);
}

// A long list written in stretches on a pool: every record in place, with
// its batch's bone range, across batches that span stretch edges, an empty
// batch and a skinned one, exactly as the caller alone writes them.
TEST(FrameRecords, InstanceRecordsWrittenInStretchesOnAPool) {
    struct Shape {
        std::size_t instances;
        std::size_t bones;
    };
    // The instance counts sum to 21009. The zero-instance batch still owns 4 bones, so every later
    // batch's firstBone is shifted by it. The third batch therefore starts at bone 2 + 4 = 6.
    const Shape shapes[] = {{3, 2}, {0, 4}, {9000, 0}, {1, 3}, {12000, 1}, {5, 0}};
    std::vector<RenderBatch> batches;
    // placed and id run across all batches, so record k must have model[12] == k and itemId == 100
    // + k.
    float placed = 0.0f;
    std::uint32_t id = 100;
    for (const Shape& shape : shapes) {
        RenderBatch batch;
        batch.item.bonePalette.assign(shape.bones, glm::mat4(1.0f));
        for (std::size_t i = 0; i < shape.instances; ++i) {
            batch.transforms.push_back(glm::translate(glm::mat4(1.0f), glm::vec3(placed++, 0.0f, 0.0f)));
            batch.instanceIds.push_back(id++);
        }
        batches.push_back(std::move(batch));
    }
    const std::size_t total = instanceRecordCount(batches);
    ASSERT_EQ(total, 21009u);

    JobSystem jobs(3);
    // One spare record past the end is filled with 0xFF bytes and checked at the end, so any write
    // past the list shows up.
    std::vector<InstanceRecord> pooled(total + 1);
    std::memset(pooled.data(), 0xFF, pooled.size() * sizeof(InstanceRecord));
    // The pooled variant writes into the caller's buffer. The byte comparison with the serial
    // result below requires every byte of each record to match, including reserved fields.
    packInstanceRecordsInto(batches, nullptr, pooled.data(), &jobs);
    const std::vector<InstanceRecord> alone = packInstanceRecords(batches, nullptr);
    ASSERT_EQ(alone.size(), total);
    EXPECT_EQ(std::memcmp(pooled.data(), alone.data(), total * sizeof(InstanceRecord)), 0);

    std::size_t at = 0;
    std::size_t firstBone = 0;
    for (const Shape& shape : shapes) {
        for (std::size_t i = 0; i < shape.instances; ++i, ++at) {
            const InstanceRecord& r = pooled[at];
            // ASSERT stops at the first wrong record, so a bad stretch boundary reports one index
            // instead of thousands.
            ASSERT_EQ(r.model[12], static_cast<float>(at)) << at;
            ASSERT_EQ(r.itemId, static_cast<float>(100 + at)) << at;
            ASSERT_EQ(r.firstBone, static_cast<float>(firstBone)) << at;
            ASSERT_EQ(r.boneCount, static_cast<float>(shape.bones)) << at;
            ASSERT_EQ(r.skinned, shape.bones > 0 ? 1.0f : 0.0f) << at;
        }
        // The bones advance even for the batch with no instances, matching how packing reserves
        // palette ranges.
        firstBone += shape.bones;
    }
    // Nothing past the list is touched.
    const std::vector<unsigned char> untouched(sizeof(InstanceRecord), 0xFF);
    EXPECT_EQ(std::memcmp(&pooled[total], untouched.data(), sizeof(InstanceRecord)), 0);
}

// The box list is built only for the path whose shader walks it.
TEST(FrameRecords, BoxListOnlyForTheSoftwareGpuPath) {
    // Item 1 is moved to x = 4, so its box minimum x should be 4 - 0.5 = 3.5.
    PreparedRenderFrame prepared;
    prepared.allItems.resize(3);
    prepared.allItems[1].model = glm::translate(glm::mat4(1.0f), glm::vec3(4.0f, 0.0f, 0.0f));
    struct Case {
        const char* what;
        bool active;
        std::uint8_t path;
        std::size_t boxes;
    };
    const Case cases[] = {
        {"ray tracing off", false, 0, 0},
        {"requested software GPU, not live", false, 3, 0},
        {"hardware ray query", true, 2, 0},
        {"software CPU", true, 4, 0},
        {"software GPU", true, 3, 3},
    };
    // Boxes are built only when the status is active and resolvedPath is 3. A requested path that
    // is not active yields none, and then one box is built per item.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RayTracingStatus status;
        status.active = c.active;
        status.resolvedPath = c.path;
        const std::vector<RtBoxRecord> boxes = renderhooks::buildRtBoxes(prepared, status);
        ASSERT_EQ(boxes.size(), c.boxes);
        if (!boxes.empty()) {
            EXPECT_FLOAT_EQ(boxes[1].minimum[0], 3.5f);
        }
    }
}

// Checks the first count floats for NaN or infinity.
bool allFinite(const float* values, int count) {
    for (int i = 0; i < count; ++i) {
        if (!std::isfinite(values[i])) return false;
    }
    return true;
}

// A zero direction is packed as (0, -1, 0) instead of being normalized into NaN. Other directions
// are normalized, so (0, 0, -3) becomes z = -1. extra and radius pass through unchanged.
TEST(FrameRecords, LightsNeverCarryNaN) {
    FrameLight zero;
    zero.direction = glm::vec3(0.0f);
    zero.radius = 4.0f;
    FrameLight tilted;
    tilted.direction = glm::vec3(0.0f, 0.0f, -3.0f);
    tilted.extra = 7.5f;
    const auto lights = packLights({zero, tilted});
    ASSERT_EQ(lights.size(), 2u);
    EXPECT_TRUE(allFinite(lights[0].direction, 3));
    EXPECT_FLOAT_EQ(lights[0].direction[1], -1.0f);
    EXPECT_FLOAT_EQ(lights[1].direction[2], -1.0f);
    EXPECT_FLOAT_EQ(lights[1].extra, 7.5f);
    EXPECT_FLOAT_EQ(lights[0].radius, 4.0f);

    // An empty light list still packs one record with radius 0, so the buffer is never empty.
    const auto none = packLights({});
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].radius, 0.0f);

    RenderFrame frame;
    frame.lightDirection = glm::vec3(0.0f);
    // A zero frame light direction must also stay finite in the draw constants.
    const DrawConstants constants = makeDrawConstants(DrawItem{}, &frame);
    EXPECT_TRUE(allFinite(constants.lightDirection, 3));
}

// Cluster offsets are a running sum into the index list: 0, 2, 2. The 70-light cluster is capped
// at 64 entries, so the list holds 2 + 0 + 64 = 66 indices.
TEST(FrameRecords, LightGridRecords) {
    ClusteredLightGrid grid;
    grid.clusters.resize(3);
    grid.clusters[0] = {1, 2};
    for (std::uint16_t i = 0; i < 70; ++i) grid.clusters[2].push_back(i);
    std::vector<ClusterRecord> clusters;
    std::vector<std::uint32_t> indices;
    packLightGrid(grid, clusters, indices);
    ASSERT_EQ(clusters.size(), 3u);
    EXPECT_EQ(clusters[0].offset, 0u);
    EXPECT_EQ(clusters[0].count, 2u);
    EXPECT_EQ(clusters[1].offset, 2u);
    EXPECT_EQ(clusters[1].count, 0u);
    EXPECT_EQ(clusters[2].offset, 2u);
    EXPECT_EQ(clusters[2].count, 64u);
    EXPECT_EQ(indices.size(), 66u);

    ClusteredLightGrid empty;
    empty.tilesX = empty.tilesY = empty.slices = 0;
    // The output vectors are reused, and the size 1 result shows they are replaced rather than
    // appended to. A grid with no tiles packs one empty cluster and a single index of 0, so
    // neither buffer is left empty.
    packLightGrid(empty, clusters, indices);
    ASSERT_EQ(clusters.size(), 1u);
    EXPECT_EQ(clusters[0].offset, 0u);
    EXPECT_EQ(clusters[0].count, 0u);
    EXPECT_EQ(indices, std::vector<std::uint32_t>{0});
}

TEST(FrameRecords, DrawConstants) {
    RenderFrame frame;
    frame.viewProjection = glm::scale(glm::mat4(1.0f), glm::vec3(2.0f));
    frame.skyViewProjection = glm::scale(glm::mat4(1.0f), glm::vec3(3.0f));
    frame.lightDirection = glm::vec3(0.0f, -2.0f, 0.0f);
    DrawItem item;
    item.color = {0.1f, 0.2f, 0.3f, 0.4f};
    item.roughness = 0.5f;
    item.metallic = 0.6f;
    item.emissive = 0.7f;
    struct Case {
        std::uint32_t texture2, texture3;
        float flags;
    };
    // textureFlags adds 1 for a nonzero texture2 and 2 for a nonzero texture3, giving 0, 1, 2 and
    // 3.
    for (const Case c : {Case{0, 0, 0.0f}, Case{5, 0, 1.0f}, Case{0, 5, 2.0f}, Case{5, 6, 3.0f}}) {
        item.texture2 = c.texture2;
        item.texture3 = c.texture3;
        EXPECT_EQ(makeDrawConstants(item, &frame).textureFlags, c.flags);
    }
    DrawConstants constants = makeDrawConstants(item, &frame);
    EXPECT_EQ(constants.viewProjection[0], 2.0f);
    EXPECT_EQ(constants.color[3], 0.4f);
    EXPECT_EQ(constants.material[2], 0.7f);
    // The frame's light direction (0, -2, 0) is normalized to y = -1.
    EXPECT_FLOAT_EQ(constants.lightDirection[1], -1.0f);
    EXPECT_EQ(constants.reserved, 0.0f);
    // Sky items take skyViewProjection (scale 3) instead of viewProjection (scale 2).
    item.sky = true;
    EXPECT_EQ(makeDrawConstants(item, &frame).viewProjection[0], 3.0f);

    const DrawItem box = standaloneBoxItem();
    // With a null frame, the constants use an identity view-projection and a fixed light
    // direction. The expected x divides -0.35 by the length of a vector whose other components
    // have magnitudes 1 and 0.25.
    constants = makeDrawConstants(box, nullptr);
    EXPECT_EQ(constants.viewProjection[0], 1.0f);
    EXPECT_FLOAT_EQ(constants.color[0], 0.12f);
    EXPECT_FLOAT_EQ(constants.color[1], 0.48f);
    EXPECT_FLOAT_EQ(constants.color[2], 0.62f);
    EXPECT_FLOAT_EQ(constants.material[0], 0.4f);
    EXPECT_FLOAT_EQ(constants.material[1], 0.4f);
    EXPECT_FLOAT_EQ(constants.material[2], 0.15f);
    const float length = std::sqrt(0.35f * 0.35f + 1.0f + 0.25f * 0.25f);
    EXPECT_FLOAT_EQ(constants.lightDirection[0], -0.35f / length);
}

} // namespace
} // namespace halvek
