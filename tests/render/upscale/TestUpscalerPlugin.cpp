// A small upscaler plugin for the host's tests: it speaks the plugin ABI,
// records what the host hands it, and its dispatch fills the output storage
// image with one colour through a compute shader.
#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "render/upscale/UpscalerAbi.h"
#include "tests/render/upscale/TestUpscalerPlugin.h"

namespace {

// Compute shader words for the pipeline used with every output format except R16G16B16A16_SFLOAT.
// makePipeline takes sizeof of this array as the byte count, so it has to stay an array and not
// decay to a pointer.
const std::uint32_t kFillRgba8[] = {
#include "test_upscaler_fill_rgba8.inc"
};
// Shader words for the pipeline chosen only when the output format is R16G16B16A16_SFLOAT.
const std::uint32_t kFillRgba16f[] = {
#include "test_upscaler_fill_rgba16f.inc"
};

// One record for the whole loaded library, shared by every instance and handed out by
// halvekTestUpscalerRecord. It starts zeroed when the library loads, so its counts cover
// everything from load to unload.
TestUpscalerRecord gRecord{};

// Read again on every call, so create and the table export each see the variable as it is at that
// moment; when it is unset the mode is "good".
std::string mode() {
    const char* value = std::getenv("HALVEK_TEST_UPSCALER_MODE");
    return value ? value : "good";
}

// Writes text into the host's buffer cut to capacity minus one characters plus a terminator, so
// capacity 8 with "test fill ready" gives "test fi". A null buffer or zero capacity leaves it
// untouched.
void say(char* message, std::uint32_t capacity, const char* text) {
    if (message && capacity > 0) std::snprintf(message, capacity, "%s", text);
}

// Device-level entry points fetched through the host's getDeviceProcAddr in create. With
// VK_NO_PROTOTYPES the plugin can reach Vulkan only through these pointers, and create gives up
// unless every one is non-null.
struct Functions {
    PFN_vkCreateShaderModule createShaderModule = nullptr;
    PFN_vkDestroyShaderModule destroyShaderModule = nullptr;
    PFN_vkCreateDescriptorSetLayout createSetLayout = nullptr;
    PFN_vkDestroyDescriptorSetLayout destroySetLayout = nullptr;
    PFN_vkCreatePipelineLayout createPipelineLayout = nullptr;
    PFN_vkDestroyPipelineLayout destroyPipelineLayout = nullptr;
    PFN_vkCreateComputePipelines createComputePipelines = nullptr;
    PFN_vkDestroyPipeline destroyPipeline = nullptr;
    PFN_vkCreateDescriptorPool createPool = nullptr;
    PFN_vkDestroyDescriptorPool destroyPool = nullptr;
    PFN_vkAllocateDescriptorSets allocateSets = nullptr;
    PFN_vkUpdateDescriptorSets updateSets = nullptr;
    PFN_vkCreateImageView createImageView = nullptr;
    PFN_vkDestroyImageView destroyImageView = nullptr;
    PFN_vkCmdBindPipeline cmdBindPipeline = nullptr;
    PFN_vkCmdBindDescriptorSets cmdBindSets = nullptr;
    PFN_vkCmdPushConstants cmdPushConstants = nullptr;
    PFN_vkCmdDispatch cmdDispatch = nullptr;
};

// Cache for one output image: a view and a descriptor set, built on the first dispatch to that
// image and reused after that.
struct Target {
    VkImageView view = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
};

// State owned by one plugin instance; its heap address is the 64-bit handle that create hands out
// and that dispatch and destroy take back.
struct Instance {
    VkDevice device = VK_NULL_HANDLE;
    Functions fn;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkPipeline rgba8 = VK_NULL_HANDLE;
    VkPipeline rgba16f = VK_NULL_HANDLE;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    // Keyed by the host's image handle. Entries are only dropped in release, and each one holds a
    // set from the pool created in create.
    std::map<std::uint64_t, Target> targets;
    // Fixed at create from the mode; after recording its arguments, every dispatch of this
    // instance then returns 5.
    bool failDispatch = false;
};

// Matches the push constant range of sizeof(PushBlock): 16 bytes of colour at offset 0 and 8 bytes
// of size at offset 16, 24 bytes in all.
struct PushBlock {
    float colour[4];
    std::int32_t size[2];
};

// Casts the generic pointer to the PFN type F and returns false when the device gives no function
// for the name, so create can chain calls with && and stop at the first miss.
template <typename F>
bool load(HalvekUpscalerGetDeviceProcAddr getProc, void* device, const char* name, F& out) {
    out = reinterpret_cast<F>(getProc(device, name));
    return out != nullptr;
}

// Tears down in dependency order: views, then the pool (destroying a pool frees every set taken
// from it), both pipelines, the pipeline layout and last the set layout. Each handle is checked
// first, so this also cleans up an instance that create only partly built.
void release(Instance* inst) {
    Functions& fn = inst->fn;
    for (auto& entry : inst->targets) {
        if (entry.second.view) fn.destroyImageView(inst->device, entry.second.view, nullptr);
    }
    if (inst->pool) fn.destroyPool(inst->device, inst->pool, nullptr);
    if (inst->rgba8) fn.destroyPipeline(inst->device, inst->rgba8, nullptr);
    if (inst->rgba16f) fn.destroyPipeline(inst->device, inst->rgba16f, nullptr);
    if (inst->layout) fn.destroyPipelineLayout(inst->device, inst->layout, nullptr);
    if (inst->setLayout) fn.destroySetLayout(inst->device, inst->setLayout, nullptr);
    delete inst;
}

// Needs inst->layout to exist already, because the pipeline is built against it with entry point
// "main". bytes is the code size in bytes, not words. Returns VK_NULL_HANDLE if either the module
// or the pipeline cannot be created.
VkPipeline makePipeline(Instance* inst, const std::uint32_t* words, std::size_t bytes) {
    VkShaderModuleCreateInfo moduleInfo{};
    moduleInfo.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    moduleInfo.codeSize = bytes;
    moduleInfo.pCode = words;
    VkShaderModule module = VK_NULL_HANDLE;
    if (inst->fn.createShaderModule(inst->device, &moduleInfo, nullptr, &module) != VK_SUCCESS) return VK_NULL_HANDLE;
    VkComputePipelineCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    info.stage.module = module;
    info.stage.pName = "main";
    info.layout = inst->layout;
    VkPipeline pipeline = VK_NULL_HANDLE;
    if (inst->fn.createComputePipelines(inst->device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline) != VK_SUCCESS) {
        pipeline = VK_NULL_HANDLE;
    }
    // The module is only needed while the pipeline is being created, so it is destroyed on both
    // the success and the failure path.
    inst->fn.destroyShaderModule(inst->device, module, nullptr);
    return pipeline;
}

// Records the arguments before anything else, so refused creates are counted too. Then it returns
// 7 in either create-fail mode, 2 if any entry point is missing, 3 if a layout, the pool or a
// pipeline fails, and 0 with the instance address in outInstance.
std::int32_t create(const UpscalerCreateInfo* info, std::uint64_t* outInstance, char* message,
                    std::uint32_t capacity) {
    ++gRecord.createCalls;
    gRecord.createMaxRender[0] = info->maxRenderWidth;
    gRecord.createMaxRender[1] = info->maxRenderHeight;
    gRecord.createDisplay[0] = info->displayWidth;
    gRecord.createDisplay[1] = info->displayHeight;
    // Copies exactly three option bytes, the size of the record's field.
    std::memcpy(gRecord.createOptions, info->options, 3);
    const std::string m = mode();
    if (m == "create-fail") {
        say(message, capacity, "test upscaler refuses this device");
        return 7;
    }
    // Fails without touching the message buffer, unlike "create-fail".
    if (m == "create-fail-silent") return 7;

    auto* inst = new Instance();
    inst->device = reinterpret_cast<VkDevice>(info->device);
    inst->failDispatch = m == "dispatch-fail";
    void* device = reinterpret_cast<void*>(info->device);
    auto getProc = info->getDeviceProcAddr;
    Functions& fn = inst->fn;
    const bool loaded =
        load(getProc, device, "vkCreateShaderModule", fn.createShaderModule) &&
        load(getProc, device, "vkDestroyShaderModule", fn.destroyShaderModule) &&
        load(getProc, device, "vkCreateDescriptorSetLayout", fn.createSetLayout) &&
        load(getProc, device, "vkDestroyDescriptorSetLayout", fn.destroySetLayout) &&
        load(getProc, device, "vkCreatePipelineLayout", fn.createPipelineLayout) &&
        load(getProc, device, "vkDestroyPipelineLayout", fn.destroyPipelineLayout) &&
        load(getProc, device, "vkCreateComputePipelines", fn.createComputePipelines) &&
        load(getProc, device, "vkDestroyPipeline", fn.destroyPipeline) &&
        load(getProc, device, "vkCreateDescriptorPool", fn.createPool) &&
        load(getProc, device, "vkDestroyDescriptorPool", fn.destroyPool) &&
        load(getProc, device, "vkAllocateDescriptorSets", fn.allocateSets) &&
        load(getProc, device, "vkUpdateDescriptorSets", fn.updateSets) &&
        load(getProc, device, "vkCreateImageView", fn.createImageView) &&
        load(getProc, device, "vkDestroyImageView", fn.destroyImageView) &&
        load(getProc, device, "vkCmdBindPipeline", fn.cmdBindPipeline) &&
        load(getProc, device, "vkCmdBindDescriptorSets", fn.cmdBindSets) &&
        load(getProc, device, "vkCmdPushConstants", fn.cmdPushConstants) &&
        load(getProc, device, "vkCmdDispatch", fn.cmdDispatch);
    // No Vulkan object exists yet, so deleting the instance is all the cleanup needed.
    if (!loaded) {
        delete inst;
        say(message, capacity, "device functions missing");
        return 2;
    }

    VkDescriptorSetLayoutBinding binding{};
    binding.binding = 0;
    binding.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    binding.descriptorCount = 1;
    binding.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
    VkDescriptorSetLayoutCreateInfo setInfo{};
    setInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    setInfo.bindingCount = 1;
    setInfo.pBindings = &binding;
    // Compute-stage push range from 0 to 24 bytes, the same size dispatch passes to
    // cmdPushConstants.
    VkPushConstantRange range{VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(PushBlock)};
    VkPipelineLayoutCreateInfo layoutInfo{};
    layoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    layoutInfo.setLayoutCount = 1;
    layoutInfo.pushConstantRangeCount = 1;
    layoutInfo.pPushConstantRanges = &range;
    // Sized for 16 storage-image sets, one for each distinct output image in targets; sets are
    // never freed before release.
    VkDescriptorPoolSize poolSize{VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 16};
    VkDescriptorPoolCreateInfo poolInfo{};
    poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    poolInfo.maxSets = 16;
    poolInfo.poolSizeCount = 1;
    poolInfo.pPoolSizes = &poolSize;
    // Each step runs only if the one before it succeeded. The set layout is created before
    // pSetLayouts points at it, and the pipeline layout before makePipeline reads it.
    bool ok = fn.createSetLayout(inst->device, &setInfo, nullptr, &inst->setLayout) == VK_SUCCESS;
    layoutInfo.pSetLayouts = &inst->setLayout;
    ok = ok && fn.createPipelineLayout(inst->device, &layoutInfo, nullptr, &inst->layout) == VK_SUCCESS;
    ok = ok && fn.createPool(inst->device, &poolInfo, nullptr, &inst->pool) == VK_SUCCESS;
    if (ok) inst->rgba8 = makePipeline(inst, kFillRgba8, sizeof(kFillRgba8));
    if (ok) inst->rgba16f = makePipeline(inst, kFillRgba16f, sizeof(kFillRgba16f));
    // release copes with whatever subset of the objects got created.
    if (!ok || !inst->rgba8 || !inst->rgba16f) {
        release(inst);
        say(message, capacity, "compute pipeline creation failed");
        return 3;
    }
    // Fills every byte with 'x' and leaves the cutting to the host; the host test expects 511 of
    // them in the log line.
    if (m == "long-message") {
        if (message && capacity > 0) std::memset(message, 'x', capacity);  // no terminator
    } else {
        say(message, capacity, "test fill ready");
    }
    *outInstance = reinterpret_cast<std::uint64_t>(inst);
    return 0;
}

// Counts every call, including one with a zero handle, which then frees nothing.
void destroy(std::uint64_t instance) {
    ++gRecord.destroyCalls;
    if (instance) release(reinterpret_cast<Instance*>(instance));
}

// Records the descriptor's fields before checking the instance, so a refused dispatch still
// counts. On success it only records commands into the host's command buffer; nothing is submitted
// here.
std::int32_t dispatch(std::uint64_t instance, const UpscalerDispatchDesc* desc, char* message,
                      std::uint32_t capacity) {
    auto* inst = reinterpret_cast<Instance*>(instance);
    // resetHistory holds 64 bytes, so only the first 64 dispatches keep their flag; later ones are
    // counted but not stored.
    if (gRecord.dispatchCalls < sizeof(gRecord.resetHistory)) gRecord.resetHistory[gRecord.dispatchCalls] = desc->resetHistory;
    ++gRecord.dispatchCalls;
    gRecord.lastRenderExtent[0] = desc->renderExtent[0];
    gRecord.lastRenderExtent[1] = desc->renderExtent[1];
    gRecord.lastRenderSize[0] = desc->renderSize[0];
    gRecord.lastRenderSize[1] = desc->renderSize[1];
    gRecord.lastDisplayExtent[0] = desc->displayExtent[0];
    gRecord.lastDisplayExtent[1] = desc->displayExtent[1];
    gRecord.lastJitter[0] = desc->jitter[0];
    gRecord.lastJitter[1] = desc->jitter[1];
    gRecord.lastSharpness = desc->sharpness;
    gRecord.lastFrameTimeMs = desc->frameTimeMs;
    gRecord.lastNear = desc->cameraNear;
    gRecord.lastFar = desc->cameraFar;
    gRecord.lastFov = desc->cameraVerticalFov;
    gRecord.lastOutputUsage = desc->output.usage;
    gRecord.lastColorUsage = desc->color.usage;
    gRecord.lastDepthUsage = desc->depth.usage;
    gRecord.lastMotionFormat = desc->motionVectors.format;
    // A zero handle or a dispatch-fail instance returns 5 without touching the command buffer.
    if (!inst || inst->failDispatch) {
        say(message, capacity, "test upscaler dispatch refused");
        return 5;
    }
    // Only R16G16B16A16_SFLOAT selects the float pipeline; every other format goes to the rgba8
    // pipeline.
    const bool wide = desc->output.format == VK_FORMAT_R16G16B16A16_SFLOAT;
    // operator[] inserts an empty Target the first time an image is seen, and the null-view branch
    // below fills it in.
    Target& target = inst->targets[desc->output.image];
    if (target.view == VK_NULL_HANDLE) {
        VkImageViewCreateInfo viewInfo{};
        viewInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        viewInfo.image = reinterpret_cast<VkImage>(desc->output.image);
        viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
        viewInfo.format = static_cast<VkFormat>(desc->output.format);
        viewInfo.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        VkDescriptorSetAllocateInfo alloc{};
        alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        alloc.descriptorPool = inst->pool;
        alloc.descriptorSetCount = 1;
        alloc.pSetLayouts = &inst->setLayout;
        // Because || short-circuits, a set is allocated only after the view succeeds. On either
        // failure the call returns 6 and records nothing into the command buffer.
        if (inst->fn.createImageView(inst->device, &viewInfo, nullptr, &target.view) != VK_SUCCESS ||
            inst->fn.allocateSets(inst->device, &alloc, &target.set) != VK_SUCCESS) {
            say(message, capacity, "output view failed");
            return 6;
        }
        // The descriptor names layout GENERAL, so the output image has to be in that layout when
        // the recorded dispatch runs.
        VkDescriptorImageInfo imageInfo{VK_NULL_HANDLE, target.view, VK_IMAGE_LAYOUT_GENERAL};
        VkWriteDescriptorSet write{};
        write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        write.dstSet = target.set;
        write.descriptorCount = 1;
        write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
        write.pImageInfo = &imageInfo;
        // Written once per image; later dispatches to the same image reuse the set as it stands.
        inst->fn.updateSets(inst->device, 1, &write, 0, nullptr);
    }
    auto cb = reinterpret_cast<VkCommandBuffer>(desc->commandBuffer);
    PushBlock push{};
    // The colour is kTestUpscalerColour from the header, the same constant the tests compare
    // against.
    std::memcpy(push.colour, kTestUpscalerColour, sizeof(push.colour));
    push.size[0] = static_cast<std::int32_t>(desc->output.width);
    push.size[1] = static_cast<std::int32_t>(desc->output.height);
    inst->fn.cmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, wide ? inst->rgba16f : inst->rgba8);
    inst->fn.cmdBindSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, inst->layout, 0, 1, &target.set, 0, nullptr);
    inst->fn.cmdPushConstants(cb, inst->layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(push), &push);
    // Workgroups are 8x8, rounded up: a 192x144 output gives 24x18 groups, and a width of 100
    // gives 13 groups, or 104 columns. The true size travels in the push block.
    inst->fn.cmdDispatch(cb, (desc->output.width + 7) / 8, (desc->output.height + 7) / 8, 1);
    return 0;
}

// Static table whose address the export returns; it is filled again on every fetch.
UpscalerPluginV1 gTable{};

} // namespace

extern "C" __attribute__((visibility("default"))) const UpscalerPluginV1* halvekGetUpscalerPluginV1(void) {
    // The mode is read here, when the host fetches the table; in "abi" mode the host tests expect
    // the table to be refused as an invalid ABI.
    gTable.abiVersion = mode() == "abi" ? 0x10001u : HALVEK_UPSCALER_ABI_VERSION;
    gTable.id = "amd.fsr31";
    // The vendor and version strings appear in the host's log line, e.g. "vendor=Halvek Tests
    // version=1.0.0" in the good case.
    gTable.displayName = "Halvek Test Upscaler";
    gTable.vendor = "Halvek Tests";
    gTable.version = "1.0.0";
    gTable.create = &create;
    gTable.destroy = &destroy;
    gTable.dispatch = &dispatch;
    return &gTable;
}

// Second export, looked up with dlsym by the host tests; it returns the library-wide record.
extern "C" __attribute__((visibility("default"))) TestUpscalerRecord* halvekTestUpscalerRecord(void) {
    return &gRecord;
}
