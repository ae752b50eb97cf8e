// The scene pass's draw recording: instanced, indexed and indirect draws.
#include "render/vulkan/ScenePass.h"

#include "render/vulkan/VulkanDevice.h"
#include "render/vulkan/VulkanFrameRing.h"
#include "render/vulkan/VulkanResources.h"

namespace halvek {

namespace {
// Binds the shared geometry (or a mesh's vertices) at binding 0 and the frame's per-instance
// records at binding 1, both from offset 0. Each batch reaches its own instances through the
// draw's firstInstance, not through a buffer offset.
void bindVertexBuffers(VkCommandBuffer cb, VkBuffer geometry, VkBuffer instances) {
    const VkBuffer buffers[2] = {geometry, instances};
    const VkDeviceSize offsets[2] = {0, 0};
    vkCmdBindVertexBuffers(cb, 0, 2, buffers, offsets);
}
} // namespace

// Binds set 0 from item.texture, and sets 2 and 3 from texture2 and texture3 in one call. Set 1 is
// the scene set, bound once by recordDraws, so it is never disturbed here. With useCache, a bind
// is skipped when the handles equal the last ones bound; each bind actually issued adds one to
// descriptorBinds. Example: two items in a row with the same texture but a different texture2
// issue only the set 2–3 bind, so the count rises by 1.
void ScenePass::bindDescriptorSets(VkCommandBuffer cb, const VulkanResources& resources, VkPipelineLayout layout,
                                   const DrawItem& item, bool useCache) {
    // Without textures nothing is bound and the cached handles are left as they were.
    if (!resources.hasTextures()) return;
    const VkDescriptorSet set0 = resources.textureSet(item.texture);
    const VkDescriptorSet set2 = resources.textureSet(item.texture2);
    const VkDescriptorSet set3 = resources.textureSet(item.texture3);
    if (!useCache || set0 != boundSet0_) {
        vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &set0, 0, nullptr);
        boundSet0_ = set0;
        ++stats_.descriptorBinds;
    }
    // Sets 2 and 3 are rebound as a pair even when only one of them changed.
    if (!useCache || set2 != boundSet2_ || set3 != boundSet3_) {
        const VkDescriptorSet pair[2] = {set2, set3};
        vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 2, 2, pair, 0, nullptr);
        boundSet2_ = set2;
        boundSet3_ = set3;
        ++stats_.descriptorBinds;
    }
}

bool ScenePass::recordDraws(VkCommandBuffer cb, const RenderFrame* frame, const PreparedRenderFrame& prepared,
                            const VulkanDevice& device, VulkanFrameRing& frames, const VulkanResources& resources,
                            VkPipelineLayout layout, double prepareMicros) {
    const VkDescriptorSet sceneSet = frames.sceneSet();
    const VkBuffer instanceBuffer = frames.instanceBuffer();
    // Bound once for the whole recording; later binds touch only sets 0, 2 and 3, so set 1 stays
    // valid for every draw.
    vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 1, 1, &sceneSet, 0, nullptr);

    stats_ = SceneDrawStats{};
    stats_.prepareMicros = prepareMicros;
    // Cleared for each new command buffer: handles cached from an earlier recording would
    // otherwise skip binds this buffer has never received.
    boundSet0_ = boundSet2_ = boundSet3_ = VK_NULL_HANDLE;
    // The argument is true for the standalone box, or when the frame asks for device-local
    // geometry.
    const VkBuffer geometry = resources.geometrySource(frame == nullptr || frame->deviceLocalGeometry);
    const ShapeRange boxRange = resources.boxRange();
    const ShapeRange cylinderRange = resources.cylinderRange();
    // No frame: one box instance at firstInstance 0, drawn with the descriptor cache off.
    if (!frame) {
        const DrawItem box = standaloneBoxItem();
        const DrawConstants constants = makeDrawConstants(box, nullptr);
        vkCmdPushConstants(cb, layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                           sizeof(constants), &constants);
        bindDescriptorSets(cb, resources, layout, box, false);
        bindVertexBuffers(cb, geometry, instanceBuffer);
        vkCmdDraw(cb, boxRange.vertexCount, 1, boxRange.firstVertex, 0);
        ++stats_.directDraws;
    } else if (!prepared.batches.empty()) {
        const auto& batches = prepared.batches;
        // Each batch's starting index in the instance buffer, including batches with no
        // transforms.
        const std::vector<std::uint32_t> firstInstances = batchFirstInstances(batches);
        IndirectPlan plan;
        if (frame->indirectDraws) {
            plan = planIndirectDraws(batches, firstInstances, boxRange, cylinderRange);
            const std::vector<IndirectCommand> commands = flattenIndirectCommands(plan);
            // The indirect commands reach the frame ring's buffer before any draw is recorded. A
            // failed write returns false with the scene set already bound. An empty command list
            // leaves the buffer untouched.
            if (!commands.empty() && !frames.writeIndirect(device, commands)) return false;
        }
        const bool useCache = frame->descriptorCache;
        const auto pushFor = [&](const DrawItem& item) {
            const DrawConstants constants = makeDrawConstants(item, &prepared.frame);
            vkCmdPushConstants(cb, layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                               sizeof(constants), &constants);
            bindDescriptorSets(cb, resources, layout, item, useCache);
        };
        for (std::size_t b = 0; b < batches.size(); ++b) {
            const RenderBatch& batch = batches[b];
            const DrawItem& item = batch.item;
            const auto instanceCount = static_cast<std::uint32_t>(batch.transforms.size());
            if (instanceCount == 0) continue;
            // A live mesh takes priority over any indirect group: an indexed draw from the mesh's
            // own vertex and 32-bit index buffers.
            if (const VulkanResources::Mesh* mesh = resources.liveMesh(item.mesh)) {
                pushFor(item);
                bindVertexBuffers(cb, mesh->vertexBuffer, instanceBuffer);
                vkCmdBindIndexBuffer(cb, mesh->indexBuffer, 0, VK_INDEX_TYPE_UINT32);
                vkCmdDrawIndexed(cb, mesh->indexCount, instanceCount, 0, 0, firstInstances[b]);
                ++stats_.indexedDraws;
                continue;
            }
            // A built-in shape in an indirect group is drawn whole at the first of its batches
            // reached, with that group's first batch's item for constants and textures. The
            // group's later batches are then skipped.
            if (item.mesh == 0 && frame->indirectDraws && plan.groupOfBatch[b] >= 0) {
                IndirectGroup& group = plan.groups[static_cast<std::size_t>(plan.groupOfBatch[b])];
                if (group.drawn) continue;
                group.drawn = true;
                pushFor(batches[group.firstBatch].item);
                bindVertexBuffers(cb, geometry, instanceBuffer);
                const auto commandCount = static_cast<std::uint32_t>(group.commands.size());
                // A single multi-draw is recorded only when the device supports both multi-draw
                // and firstInstance in indirect draws, and the group has more than one command.
                // Otherwise each command is replayed as a direct draw. Example: a group of 3
                // commands gives 1 indirect draw, or 3 direct draws.
                if (device.multiDrawIndirect() && device.drawIndirectFirstInstance() && commandCount > 1) {
                    vkCmdDrawIndirect(cb, frames.indirectBuffer(), group.byteOffset, commandCount,
                                      sizeof(IndirectCommand));
                    ++stats_.indirectDraws;
                } else {
                    for (const IndirectCommand& c : group.commands) {
                        vkCmdDraw(cb, c.vertexCount, c.instanceCount, c.firstVertex, c.firstInstance);
                        ++stats_.directDraws;
                    }
                }
                continue;
            }
            // Reached for built-in shapes drawn directly, and also for an item whose mesh id has
            // no live mesh. builtinShape 0 selects the box; any other value selects the cylinder.
            const ShapeRange shape = item.builtinShape == 0 ? boxRange : cylinderRange;
            pushFor(item);
            bindVertexBuffers(cb, geometry, instanceBuffer);
            vkCmdDraw(cb, shape.vertexCount, instanceCount, shape.firstVertex, firstInstances[b]);
            ++stats_.directDraws;
        }
    }
    // Also true when the frame has no batches; then only the scene set was bound.
    return true;
}

} // namespace halvek
