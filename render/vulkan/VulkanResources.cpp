// The mesh and texture tables with their uploads and refusals, the texture
// descriptor objects and the built-in geometry.
#include "render/vulkan/VulkanResources.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <new>
#include <utility>

#include "engine/assets/TextureMemoryBudget.h"
#include "render/resources/GeometryKit.h"
#include "render/resources/TextureMath.h"
#include "render/vulkan/ImageBarrier.h"
#include "render/vulkan/ImageCreation.h"
#include "render/vulkan/OneTimeCommands.h"
#include "render/vulkan/TextureFiltering.h"
#include "render/vulkan/TextureUploadPieces.h"
#include "render/vulkan/VulkanDevice.h"
#include "render/vulkan/VulkanFrameRing.h"

namespace halvek {

namespace {
VkFormat vulkanTextureFormat(std::uint8_t code) {
    switch (code) {
    case 0: return VK_FORMAT_R8G8B8A8_SRGB;
    case 1: return VK_FORMAT_BC1_RGBA_SRGB_BLOCK;
    case 2: return VK_FORMAT_BC3_SRGB_BLOCK;
    case 3: return VK_FORMAT_BC5_UNORM_BLOCK;
    case 4: return VK_FORMAT_BC7_SRGB_BLOCK;
    case 5: return VK_FORMAT_R8G8B8A8_UNORM;
    default: return VK_FORMAT_UNDEFINED;
    }
}

void refuse(const std::string& what) { std::cerr << "[Renderer] " << what << '\n'; }

// Fresh memory of a CPU device from this size on is faulted in beside the
// frames before copies write to it: on a machine whose page faults are dear
// (a virtual machine), the few hundred pages of a smaller block cost a frame
// little, but a 1024 x 1024 texture's image or a staging buffer's first use
// already cost one tens of milliseconds.
constexpr std::uint64_t kWarmedFromBytes = std::uint64_t{1} << 20;

// The fresh memory of a texture whose image is no larger than this, and of
// the staging buffer grown for it, that a step still finds cold before a
// piece it copies is faulted in on the frame's own thread, beside the
// warmers': a few milliseconds of faults rather than a frame more. A
// 1024 x 1024 texture's chain takes 5.6 MB, and as much again of a staging
// buffer grown for it.
constexpr std::size_t kWarmedHereMostBytes = std::size_t{12} << 20;

// A mesh from this size on has the driver's working memory for its first
// draw reserved and faulted in beside its upload: about as much as the mesh
// itself (5M triangles, 220 MB of lists, took the driver some 220 MB of
// fresh memory, a quarter second and more of faults inside that frame).
constexpr std::uint64_t kDriverReserveFromBytes = std::uint64_t{32} << 20;

// The staging buffer grows by doubling from 256 bytes; with a bound that is
// such a size it never grows past the bound.
static_assert(kTextureStagingBytes >= 256 && (kTextureStagingBytes & (kTextureStagingBytes - 1)) == 0);

// Whether mapped memory of the buffer is cached for the CPU, so that reading
// back what was just written there (the level above the one being built) is
// cheap; write-combined memory is only written.
bool hostCached(const VulkanDevice& device, VkBuffer buffer) {
    VkMemoryRequirements requirements{};
    vkGetBufferMemoryRequirements(device.device(), buffer, &requirements);
    const VkMemoryPropertyFlags flags = device.memoryTypeFlags(
        requirements.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    return (flags & VK_MEMORY_PROPERTY_HOST_CACHED_BIT) != 0;
}
} // namespace

namespace {
// Refuses a mesh that is empty, too large to count or whose indices name a
// vertex it lacks (with a message for the last two).
bool acceptableMesh(const MeshData& mesh) {
    if (mesh.vertices.empty() || mesh.indices.empty()) return false;
    const std::size_t vertexCount = mesh.vertices.size();
    if (vertexCount > 0xFFFFFFFFull || mesh.indices.size() > 0xFFFFFFFFull) {
        refuse("Mesh upload refused: too many vertices or indices");
        return false;
    }
    for (std::size_t i = 0; i < mesh.indices.size(); ++i) {
        if (mesh.indices[i] >= vertexCount) {
            refuse("Mesh upload refused: index " + std::to_string(mesh.indices[i]) + " at position " +
                   std::to_string(i) + " is out of range for " + std::to_string(vertexCount) + " vertices");
            return false;
        }
    }
    return true;
}
} // namespace

std::uint32_t VulkanResources::uploadMesh(const VulkanDevice& device, const MeshData& mesh) {
    if (device.device() == VK_NULL_HANDLE || !acceptableMesh(mesh)) return 0;
    Mesh record;
    const VkDeviceSize vertexBytes = static_cast<VkDeviceSize>(mesh.vertices.size()) * sizeof(Vertex);
    const VkDeviceSize indexBytes = static_cast<VkDeviceSize>(mesh.indices.size()) * sizeof(std::uint32_t);
    if (!device.uploadToBuffer(mesh.vertices.data(), vertexBytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, record.vertexBuffer,
                        record.vertexMemory)) {
        return 0;
    }
    if (!device.uploadToBuffer(mesh.indices.data(), indexBytes, VK_BUFFER_USAGE_INDEX_BUFFER_BIT, record.indexBuffer,
                        record.indexMemory)) {
        device.destroyBuffer(record.vertexBuffer, record.vertexMemory);
        return 0;
    }
    record.indexCount = static_cast<std::uint32_t>(mesh.indices.size());
    record.vertexCount = static_cast<std::uint32_t>(mesh.vertices.size());
    return keepMesh(record);
}

std::uint32_t VulkanResources::keepMesh(const Mesh& record) {
    const std::size_t triangles = record.indexCount / 3;
    for (std::size_t i = 0; i < meshes_.size(); ++i) {
        if (meshes_[i].vertexBuffer == VK_NULL_HANDLE && meshes_[i].indexBuffer == VK_NULL_HANDLE) {
            meshes_[i] = record;
            std::cout << "[Renderer] Mesh upload DEVICE_LOCAL handle=" << (i + 1) << " (reused) verts="
                      << record.vertexCount << " tris=" << triangles << '\n';
            return static_cast<std::uint32_t>(i + 1);
        }
    }
    meshes_.push_back(record);
    std::cout << "[Renderer] Mesh upload DEVICE_LOCAL handle=" << meshes_.size() << " verts=" << record.vertexCount
              << " tris=" << triangles << '\n';
    return static_cast<std::uint32_t>(meshes_.size());
}

void VulkanResources::dropMeshUpload(const VulkanDevice& device, MeshUpload& upload) {
    // The warmers touch the mapped memory: they end before it goes.
    upload.vertexWarming.reset();
    upload.indexWarming.reset();
    upload.driverReserve.reset();
    if (upload.vertices) vkUnmapMemory(device.device(), upload.record.vertexMemory);
    if (upload.indices) vkUnmapMemory(device.device(), upload.record.indexMemory);
    upload.vertices = nullptr;
    upload.indices = nullptr;
    device.destroyBuffer(upload.record.vertexBuffer, upload.record.vertexMemory);
    device.destroyBuffer(upload.record.indexBuffer, upload.record.indexMemory);
}

std::uint32_t VulkanResources::startMeshUpload(const VulkanDevice& device, const MeshData& mesh) {
    if (device.device() == VK_NULL_HANDLE || !acceptableMesh(mesh)) return 0;
    MeshUpload upload;
    upload.record.vertexCount = static_cast<std::uint32_t>(mesh.vertices.size());
    upload.record.indexCount = static_cast<std::uint32_t>(mesh.indices.size());
    const VkDeviceSize vertexBytes = static_cast<VkDeviceSize>(mesh.vertices.size()) * sizeof(Vertex);
    const VkDeviceSize indexBytes = static_cast<VkDeviceSize>(mesh.indices.size()) * sizeof(std::uint32_t);
    // Only a CPU device's memory is worth faulting in ahead, and only memory
    // the CPU can map; every other case copies in the first step.
    upload.whole = device.properties().deviceType != VK_PHYSICAL_DEVICE_TYPE_CPU ||
                   vertexBytes + indexBytes <= kWarmedFromBytes;
    if (!upload.whole) {
        // Readable back through a copy too, as uploadToBuffer makes them.
        constexpr VkBufferUsageFlags kReadBack = VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
        if (!device.createBuffer(vertexBytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | kReadBack,
                                 VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, upload.record.vertexBuffer,
                                 upload.record.vertexMemory) ||
            !device.createBuffer(indexBytes, VK_BUFFER_USAGE_INDEX_BUFFER_BIT | kReadBack,
                                 VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, upload.record.indexBuffer,
                                 upload.record.indexMemory)) {
            dropMeshUpload(device, upload);
            return 0;
        }
        const auto map = [&](VkDeviceMemory memory, VkDeviceSize bytes) -> void* {
            void* mapped = nullptr;
            return vkMapMemory(device.device(), memory, 0, bytes, 0, &mapped) == VK_SUCCESS ? mapped : nullptr;
        };
        if (device.hostMappable(upload.record.vertexBuffer) && device.hostMappable(upload.record.indexBuffer)) {
            upload.vertices = map(upload.record.vertexMemory, vertexBytes);
            if (upload.vertices) upload.indices = map(upload.record.indexMemory, indexBytes);
        }
        if (upload.vertices && upload.indices) {
            // The whole mesh is copied at once: its memory is faulted in all
            // ahead of the copy.
            upload.vertexWarming = warmFreshMemory(device, upload.vertices, vertexBytes, vertexBytes);
            upload.indexWarming = warmFreshMemory(device, upload.indices, indexBytes, indexBytes);
            if (vertexBytes + indexBytes >= kDriverReserveFromBytes && DriverMemoryReserve::reservable())
                upload.driverReserve =
                    std::make_unique<DriverMemoryReserve>(static_cast<std::size_t>(vertexBytes + indexBytes));
        } else {
            dropMeshUpload(device, upload);
            upload = MeshUpload{};
            upload.whole = true;
        }
    }
    const std::uint32_t id = nextMeshUpload_++;
    if (nextMeshUpload_ == 0) nextMeshUpload_ = 1;
    meshUploads_.emplace(id, std::move(upload));
    return id;
}

MeshUploadStep VulkanResources::stepMeshUpload(const VulkanDevice& device, std::uint32_t id, const MeshData& mesh) {
    const auto it = meshUploads_.find(id);
    if (it == meshUploads_.end()) return MeshUploadStep{true, 0};
    MeshUpload& upload = it->second;
    if (upload.whole) {
        meshUploads_.erase(it);
        return MeshUploadStep{true, uploadMesh(device, mesh)};
    }
    if (mesh.vertices.size() != upload.record.vertexCount || mesh.indices.size() != upload.record.indexCount) {
        refuse("Mesh upload refused: the mesh changed during its upload");
        dropMeshUpload(device, upload);
        meshUploads_.erase(it);
        return MeshUploadStep{true, 0};
    }
    // Until every page is in, the frames go on without the mesh.
    if ((upload.vertexWarming && !upload.vertexWarming->readyUpTo(SIZE_MAX)) ||
        (upload.indexWarming && !upload.indexWarming->readyUpTo(SIZE_MAX)) ||
        (upload.driverReserve && !upload.driverReserve->ready()))
        return MeshUploadStep{};
    upload.vertexWarming.reset();
    upload.indexWarming.reset();
    std::memcpy(upload.vertices, mesh.vertices.data(), mesh.vertices.size() * sizeof(Vertex));
    std::memcpy(upload.indices, mesh.indices.data(), mesh.indices.size() * sizeof(std::uint32_t));
    vkUnmapMemory(device.device(), upload.record.vertexMemory);
    vkUnmapMemory(device.device(), upload.record.indexMemory);
    const Mesh record = upload.record;
    if (upload.driverReserve) driverReserves_.push_back(std::move(upload.driverReserve));
    meshUploads_.erase(it);
    return MeshUploadStep{true, keepMesh(record)};
}

void VulkanResources::handOverDriverMemory() {
    if (!driverReserves_.empty()) {
        std::size_t bytes = 0;
        for (const auto& reserve : driverReserves_) bytes += reserve->bytes();
        // The heap is told first, so that the blocks freed stay in it.
        keepDriverHeap(bytes);
        driverReserves_.clear();
        // This frame and the ones in flight with it.
        framesKeepingDriverMemory_ = kFramesInFlight + 1;
    } else if (framesKeepingDriverMemory_ > 0 && --framesKeepingDriverMemory_ == 0) {
        // What the driver took stays its own; what it left goes back with
        // the next free.
        keepDriverHeap(0);
    }
}

void VulkanResources::cancelMeshUpload(const VulkanDevice& device, std::uint32_t id) {
    const auto it = meshUploads_.find(id);
    if (it == meshUploads_.end()) return;
    dropMeshUpload(device, it->second);
    meshUploads_.erase(it);
}

void VulkanResources::destroyMesh(const VulkanDevice& device, std::uint32_t handle) {
    if (device.device() == VK_NULL_HANDLE || handle == 0 || handle > meshes_.size()) return;
    Mesh& record = meshes_[handle - 1];
    if (record.vertexBuffer == VK_NULL_HANDLE && record.indexBuffer == VK_NULL_HANDLE) return;
    vkDeviceWaitIdle(device.device());
    device.destroyBuffer(record.vertexBuffer, record.vertexMemory);
    device.destroyBuffer(record.indexBuffer, record.indexMemory);
    record.indexCount = 0;
    record.vertexCount = 0;
}

bool VulkanResources::readMesh(const VulkanDevice& device, std::uint32_t handle, MeshData& mesh) const {
    const Mesh* record = liveMesh(handle);
    if (device.device() == VK_NULL_HANDLE || record == nullptr) return false;
    mesh.vertices.resize(record->vertexCount);
    mesh.indices.resize(record->indexCount);
    const bool read = device.readBuffer(record->vertexBuffer, record->vertexMemory,
                                        static_cast<VkDeviceSize>(record->vertexCount) * sizeof(Vertex),
                                        mesh.vertices.data()) &&
                      device.readBuffer(record->indexBuffer, record->indexMemory,
                                        static_cast<VkDeviceSize>(record->indexCount) * sizeof(std::uint32_t),
                                        mesh.indices.data());
    if (!read) mesh = MeshData{};
    return read;
}

bool VulkanResources::beginTexture(const VulkanDevice& device, const TextureData& texture, std::uint64_t pieceBytes,
                                   TextureUpload& upload, PreparedTexture* prepared) {
    if (device.device() == VK_NULL_HANDLE || texture.width < 1 || texture.height < 1 || texture.byteCount() == 0)
        return false;
    const VkFormat format = vulkanTextureFormat(texture.format);
    if (format == VK_FORMAT_UNDEFINED) {
        refuse("Texture upload refused: unknown format code " + std::to_string(texture.format));
        return false;
    }
    if (!device.formatHasFeatures(format, VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT)) {
        std::cerr << "[Renderer] Texture format unsupported by GPU: " << static_cast<int>(format) << '\n';
        return false;
    }
    const auto width = static_cast<std::uint32_t>(texture.width);
    const auto height = static_cast<std::uint32_t>(texture.height);
    const std::uint32_t maxSide = device.properties().limits.maxImageDimension2D;
    if (width > maxSide || height > maxSide) {
        refuse("Texture upload refused: " + std::to_string(width) + "x" + std::to_string(height) +
               " exceeds the GPU limit of " + std::to_string(maxSide));
        return false;
    }
    const std::uint32_t fullChain = mipLevelCount(texture.width, texture.height);
    const bool blockCompressed = !isRgbaTextureFormat(texture.format);

    // The levels are read from packed data: the given bytes, followed for
    // RGBA data by the levels generated below its first width x height x 4
    // bytes (what generateMipChain returns).
    const std::uint64_t givenBytes = texture.byteCount();
    const std::uint64_t baseBytes = static_cast<std::uint64_t>(width) * height * 4u;
    std::uint64_t generatedBytes = 0;
    std::uint32_t levels = 0;
    if (!blockCompressed) {
        if (givenBytes < baseBytes) {
            refuse("Texture upload refused: RGBA data holds " + std::to_string(givenBytes) +
                   " bytes, " + std::to_string(baseBytes) + " needed");
            return false;
        }
        levels = fullChain;
        generatedBytes = textureChainByteSize(texture.format, texture.width, texture.height, levels) - baseBytes;
    } else {
        levels = texture.mipLevels;
        if (levels < 1 || levels > fullChain) {
            refuse("Texture upload refused: " + std::to_string(levels) + " mip levels for a " + std::to_string(width) +
                   "x" + std::to_string(height) + " image (full chain " + std::to_string(fullChain) + ")");
            return false;
        }
    }
    const std::uint64_t packedBytes = givenBytes + generatedBytes;
    const std::uint64_t chainBytes = textureChainByteSize(texture.format, texture.width, texture.height, levels);
    if (chainBytes > packedBytes) {
        refuse("Texture upload refused: " + std::to_string(levels) + " levels need " + std::to_string(chainBytes) +
               " bytes, data holds " + std::to_string(packedBytes));
        return false;
    }
    // Generated levels are read only where the given bytes end before the chain does.
    const bool generates = !blockCompressed && givenBytes < chainBytes;
    if (texturePool_ == VK_NULL_HANDLE || texturePoolUsed_ + uploads_.size() >= kTexturePoolSets) {
        if (!texturePoolExhaustedLogged_) {
            refuse("Texture descriptor pool exhausted (" + std::to_string(kTexturePoolSets) +
                   " sets); further texture uploads fail");
            texturePoolExhaustedLogged_ = true;
        }
        return false;
    }

    Texture& record = upload.record;
    record.format = static_cast<std::uint32_t>(format);
    record.mipLevels = levels;
    record.blockCompressed = blockCompressed;
    record.width = width;
    record.height = height;
    upload.givenBytes = givenBytes;
    upload.generates = generates;
    const auto fail = [&] {
        destroyTexture(device, record);
        upload.generated.reset();
        return false;
    };

    // A piece holds at least one row of level 0 (a block row when compressed).
    const std::uint64_t firstRow = textureByteSize(texture.format, texture.width, 1);
    const std::uint64_t wanted = std::min<std::uint64_t>(std::max(pieceBytes, firstRow), kStagingSlotBytes);
    // The staging buffer outlives the upload, sized to what textures need
    // up to kTextureStagingBytes; a texture that does not fit goes through
    // its slots in pieces of whole rows. A slot is staged again only once
    // the copy out of it is done, so no staged byte is overwritten in use;
    // a buffer that grows is replaced, so the copies out of it end first.
    const std::uint64_t stagingBytes = std::min<std::uint64_t>(chainBytes, kTextureStagingBytes);
    if (staging_.capacity < stagingBytes) {
        if (!retireCopies(device, true)) return fail();
        stagingWarming_.reset();
        if (!device.growHostBuffer(staging_, stagingBytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT)) return fail();
        stagingWarming_ = warmFreshMemory(device, staging_.mapped, staging_.capacity, staging_.capacity);
    }
    const std::uint64_t capacity = std::min(slotBytes(), wanted);
    // Generated levels are built straight into the staging buffer when they
    // fit there after level 0 in one piece and its memory is cached;
    // otherwise once into a block of their own, freed after the upload.
    upload.buildInPlace = generates && givenBytes == baseBytes && generatedBytes <= capacity &&
                          hostCached(device, staging_.buffer);
    upload.pieces = planTextureUploadPieces(texture.format, width, height, levels, capacity,
                                            upload.buildInPlace ? 1 : levels);
    if (upload.pieces.empty()) {
        refuse("Texture upload refused: a row of " + std::to_string(width) + " texels exceeds the staging buffer");
        return fail();
    }
    if (generates && !upload.buildInPlace) {
        upload.generated.reset(new (std::nothrow) std::uint8_t[generatedBytes]);
        if (!upload.generated) {
            refuse("Texture upload refused: out of memory building the mip chain");
            return fail();
        }
        writeMipLevels(texture.bytes(), texture.width, texture.height, upload.generated.get());
    }

    if (prepared != nullptr && prepared->record.format == record.format && prepared->record.width == width &&
        prepared->record.height == height && prepared->record.mipLevels == levels) {
        // Made ready while the pixels were decoded, its memory faulted in
        // meanwhile on a CPU device.
        record.image = std::exchange(prepared->record.image, VK_NULL_HANDLE);
        record.memory = std::exchange(prepared->record.memory, VK_NULL_HANDLE);
        upload.warming = std::move(prepared->warming);
        return true;
    }
    if (!createTextureImage(device, record, upload.warming)) return fail();
    return true;
}

bool VulkanResources::createTextureImage(const VulkanDevice& device, Texture& record,
                                         std::unique_ptr<PageWarmer>& warming) {
    // Transfer source too, so that what a texture holds can be read back.
    const VkImageCreateInfo imageInfo = imageInfo2D(
        {record.width, record.height}, static_cast<VkFormat>(record.format), record.mipLevels,
        VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT);
    if (vkCreateImage(device.device(), &imageInfo, nullptr, &record.image) != VK_SUCCESS) {
        record.image = VK_NULL_HANDLE;
        return false;
    }
    VkMemoryRequirements requirements{};
    vkGetImageMemoryRequirements(device.device(), record.image, &requirements);
    if (!device.allocateMemory(requirements, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0, record.memory)) return false;
    // The image's memory is left to the driver as it comes: no huge-page
    // hint, since on some virtual machines a huge page faulted in afresh
    // costs several times the small pages it stands for, and every new
    // texture's memory is fresh.
    if (vkBindImageMemory(device.device(), record.image, record.memory, 0) != VK_SUCCESS) return false;
    // On a CPU device the image's memory is host memory like any other: it is
    // faulted in beside the frames, ahead of the copies, rather than by the
    // driver's queue thread inside them, which would hold every frame drawn
    // behind them. A linked device group's memory cannot be mapped.
    if (device.properties().deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU && !device.linkedDeviceGroup() &&
        requirements.size > kWarmedFromBytes &&
        (device.memoryTypeFlags(requirements.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) &
         VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) != 0) {
        void* mapped = nullptr;
        if (vkMapMemory(device.device(), record.memory, 0, VK_WHOLE_SIZE, 0, &mapped) == VK_SUCCESS) {
            // The copies write the levels in order: the warmer keeps about
            // a frame's copies ahead of them, so the image's memory fills as
            // the pixels behind it are let go of rather than all at once.
            warming = warmFreshMemory(device, mapped, requirements.size, kTextureStagingBytes);
            if (!warming) vkUnmapMemory(device.device(), record.memory);
        }
    }
    return true;
}

std::unique_ptr<PageWarmer> VulkanResources::warmFreshMemory(const VulkanDevice& device, void* data,
                                                            std::uint64_t bytes, std::uint64_t window) {
    if (data == nullptr || bytes <= kWarmedFromBytes ||
        device.properties().deviceType != VK_PHYSICAL_DEVICE_TYPE_CPU)
        return nullptr;
    return std::make_unique<PageWarmer>(data, static_cast<std::size_t>(bytes), pageWarmerThreads(),
                                        static_cast<std::size_t>(window));
}

bool VulkanResources::warmedFor(const VulkanDevice& device, TextureUpload& upload, std::uint64_t imageEnd,
                                std::uint64_t stagingEnd, bool now) {
    if (!now) {
        const auto image = static_cast<std::size_t>(imageEnd);
        const auto staged = static_cast<std::size_t>(stagingEnd);
        const std::size_t cold = (upload.warming ? upload.warming->coldBelow(image) : 0) +
                                 (stagingWarming_ ? stagingWarming_->coldBelow(staged) : 0);
        // A large texture's copies wait for its warmers, however little is
        // left, so that its frames stay short.
        const bool small = !upload.warming || upload.warming->bytes() <= kWarmedHereMostBytes;
        if (cold > 0 && (!small || cold > kWarmedHereMostBytes)) return false;
        // A small one's: faulted in here, beside the warmers, rather than
        // left for a later frame.
        if (cold > 0) {
            if (upload.warming) upload.warming->warmUpTo(image);
            if (stagingWarming_) stagingWarming_->warmUpTo(staged);
        }
    }
    // Stopped once done, or when the caller will not wait: the copies fault
    // in what is left themselves.
    if (upload.warming && (now || upload.warming->readyUpTo(SIZE_MAX))) {
        upload.warming.reset();
        vkUnmapMemory(device.device(), upload.record.memory);
    }
    if (stagingWarming_ && (now || stagingWarming_->readyUpTo(SIZE_MAX))) stagingWarming_.reset();
    return true;
}

void VulkanResources::dropUpload(const VulkanDevice& device, TextureUpload& upload) {
    if (upload.warming) {
        upload.warming.reset();
        vkUnmapMemory(device.device(), upload.record.memory);
    }
    // The image is used by no copy once they are all done.
    retireCopies(device, true);
    destroyTexture(device, upload.record);
}

std::uint64_t VulkanResources::slotBytes() const { return std::min<std::uint64_t>(kStagingSlotBytes, staging_.capacity); }

std::size_t VulkanResources::slotCount() const {
    const std::uint64_t bytes = slotBytes();
    return bytes == 0 ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(kStagingSlots, staging_.capacity / bytes));
}

bool VulkanResources::retireCopies(const VulkanDevice& device, bool wait) {
    bool ok = true;
    for (StagingSlot& slot : slots_) {
        if (slot.commands == VK_NULL_HANDLE) continue;
        const VkResult result = wait ? vkWaitForFences(device.device(), 1, &slot.done, VK_TRUE, UINT64_MAX)
                                     : vkGetFenceStatus(device.device(), slot.done);
        if (result == VK_NOT_READY) continue;
        // A failed wait (a lost device) leaves nothing to wait for either.
        ok = ok && result == VK_SUCCESS;
        vkFreeCommandBuffers(device.device(), device.commandPool(), 1, &slot.commands);
        slot.commands = VK_NULL_HANDLE;
    }
    return ok;
}

VulkanResources::Piece VulkanResources::copyNextPiece(const VulkanDevice& device, TextureUpload& upload,
                                                      const TextureData& texture, bool wait) {
    if (!retireCopies(device, false)) return Piece::Failed;
    const std::size_t slots = slotCount();
    std::size_t free = 0;
    while (free < slots && slots_[free].commands != VK_NULL_HANDLE) ++free;
    if (free == slots) {
        if (!wait) return Piece::Busy;
        if (!retireCopies(device, true)) return Piece::Failed;
        free = 0;
    }
    StagingSlot& slot = slots_[free];
    if (slot.done == VK_NULL_HANDLE) {
        VkFenceCreateInfo fenceInfo{};
        fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
        if (vkCreateFence(device.device(), &fenceInfo, nullptr, &slot.done) != VK_SUCCESS) {
            slot.done = VK_NULL_HANDLE;
            return Piece::Failed;
        }
    } else if (vkResetFences(device.device(), 1, &slot.done) != VK_SUCCESS) {
        return Piece::Failed;
    }
    const TextureUploadPiece& piece = upload.pieces[upload.next];
    const std::uint64_t givenBytes = upload.givenBytes;
    const std::uint64_t slotStart = free * slotBytes();
    // The image's bytes lie about where the packed ones do.
    if (!warmedFor(device, upload, piece.end, slotStart + (piece.end - piece.begin), wait)) return Piece::Busy;
    auto* staged = static_cast<std::uint8_t*>(staging_.mapped) + slotStart;
    const std::uint8_t* given = texture.bytes();
    if (piece.begin < givenBytes) {
        std::memcpy(staged, given + piece.begin, static_cast<std::size_t>(std::min(piece.end, givenBytes) - piece.begin));
    }
    if (piece.end > givenBytes) {
        const std::uint64_t from = std::max(piece.begin, givenBytes);
        std::uint8_t* out = staged + (from - piece.begin);
        // Built in place, all generated levels lie in this last piece.
        if (upload.buildInPlace) {
            writeMipLevels(given, texture.width, texture.height, out);
        } else {
            std::memcpy(out, upload.generated.get() + (from - givenBytes), static_cast<std::size_t>(piece.end - from));
        }
    }
    const bool first = upload.next == 0;
    const bool last = upload.next + 1 == upload.pieces.size();
    std::vector<VkBufferImageCopy> regions = piece.regions;
    for (VkBufferImageCopy& region : regions) region.bufferOffset += slotStart;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    if (!beginOneTimeCommands(device.device(), device.commandPool(), cb)) return Piece::Failed;
    recordStagedImagePiece(cb, staging_.buffer, upload.record.image, upload.record.mipLevels,
                           static_cast<std::uint32_t>(regions.size()), regions.data(), first, last);
    if (vkEndCommandBuffer(cb) != VK_SUCCESS || !device.submitUnwaited(cb, slot.done)) {
        vkFreeCommandBuffers(device.device(), device.commandPool(), 1, &cb);
        return Piece::Failed;
    }
    slot.commands = cb;
    ++upload.next;
    if (upload.warming) upload.warming->copiedUpTo(static_cast<std::size_t>(piece.end));
    // The staged copy is what the GPU reads: the given bytes are free to go.
    // (Generated levels may still read the given ones: then nothing is told.)
    if (texture.uploaded && !upload.generates && piece.begin < givenBytes)
        texture.uploaded(piece.begin, std::min(piece.end, givenBytes));
    if (last) upload.generated.reset();
    return Piece::Copied;
}

std::uint32_t VulkanResources::finishTexture(const VulkanDevice& device, TextureUpload& upload) {
    Texture& record = upload.record;
    const auto format = static_cast<VkFormat>(record.format);
    record.view = device.createView(record.image, format, VK_IMAGE_ASPECT_COLOR_BIT, record.mipLevels);
    if (record.view == VK_NULL_HANDLE) {
        dropUpload(device, upload);
        return 0;
    }

    VkDescriptorSetAllocateInfo setAlloc{};
    setAlloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    setAlloc.descriptorPool = texturePool_;
    setAlloc.descriptorSetCount = 1;
    setAlloc.pSetLayouts = &textureLayout_;
    const VkResult setResult = vkAllocateDescriptorSets(device.device(), &setAlloc, &record.descriptorSet);
    if (setResult != VK_SUCCESS) {
        record.descriptorSet = VK_NULL_HANDLE;
        if (!texturePoolExhaustedLogged_) {
            refuse("Texture descriptor pool exhausted (" + std::to_string(kTexturePoolSets) +
                   " sets); further texture uploads fail");
            texturePoolExhaustedLogged_ = true;
        }
        dropUpload(device, upload);
        return 0;
    }
    ++texturePoolUsed_;
    VkDescriptorImageInfo imageDescriptor{sampler_, record.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet write{};
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    write.dstSet = record.descriptorSet;
    write.dstBinding = 0;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    write.pImageInfo = &imageDescriptor;
    vkUpdateDescriptorSets(device.device(), 1, &write, 0, nullptr);

    textures_.push_back(record);
    std::cout << "[Renderer] Texture upload " << (record.blockCompressed ? "BC" : "RGBA") << " " << record.width << "x"
              << record.height << " mips=" << record.mipLevels << " handle=" << textures_.size() << '\n';
    return static_cast<std::uint32_t>(textures_.size());
}

void VulkanResources::destroyTexture(const VulkanDevice& device, Texture& record) {
    const VkDevice vk = device.device();
    if (vk != VK_NULL_HANDLE) {
        if (record.view) vkDestroyImageView(vk, record.view, nullptr);
        if (record.image) vkDestroyImage(vk, record.image, nullptr);
        if (record.memory) vkFreeMemory(vk, record.memory, nullptr);
    }
    record.view = VK_NULL_HANDLE;
    record.image = VK_NULL_HANDLE;
    record.memory = VK_NULL_HANDLE;
}

std::uint32_t VulkanResources::uploadTexture(const VulkanDevice& device, const TextureData& texture) {
    TextureUpload upload;
    if (!beginTexture(device, texture, kTextureStagingBytes, upload)) return 0;
    bool copied = true;
    while (copied && upload.next < upload.pieces.size())
        copied = copyNextPiece(device, upload, texture, true) == Piece::Copied;
    // The image is used by no copy once they are all done.
    if (!retireCopies(device, true) || !copied) {
        dropUpload(device, upload);
        return 0;
    }
    return finishTexture(device, upload);
}

std::uint32_t VulkanResources::prepareTexture(const VulkanDevice& device, const TextureData& size) {
    if (device.device() == VK_NULL_HANDLE || size.width < 1 || size.height < 1 || !isRgbaTextureFormat(size.format))
        return 0;
    const VkFormat format = vulkanTextureFormat(size.format);
    const std::uint32_t maxSide = device.properties().limits.maxImageDimension2D;
    if (format == VK_FORMAT_UNDEFINED || !device.formatHasFeatures(format, VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT) ||
        static_cast<std::uint32_t>(size.width) > maxSide || static_cast<std::uint32_t>(size.height) > maxSide)
        return 0;
    PreparedTexture prepared;
    prepared.record.format = static_cast<std::uint32_t>(format);
    prepared.record.width = static_cast<std::uint32_t>(size.width);
    prepared.record.height = static_cast<std::uint32_t>(size.height);
    prepared.record.mipLevels = mipLevelCount(size.width, size.height);
    if (!createTextureImage(device, prepared.record, prepared.warming)) {
        dropPrepared(device, prepared);
        return 0;
    }
    const std::uint32_t id = nextPrepared_++;
    if (nextPrepared_ == 0) nextPrepared_ = 1;
    prepared_.emplace(id, std::move(prepared));
    return id;
}

void VulkanResources::dropPrepared(const VulkanDevice& device, PreparedTexture& prepared) {
    if (prepared.warming) {
        prepared.warming.reset();
        vkUnmapMemory(device.device(), prepared.record.memory);
    }
    destroyTexture(device, prepared.record);
}

void VulkanResources::dropPreparedTexture(const VulkanDevice& device, std::uint32_t id) {
    const auto it = prepared_.find(id);
    if (it == prepared_.end()) return;
    dropPrepared(device, it->second);
    prepared_.erase(it);
}

std::uint32_t VulkanResources::startTextureUpload(const VulkanDevice& device, const TextureData& texture,
                                                  std::uint64_t bytesPerStep, std::uint32_t preparedId) {
    TextureUpload upload;
    const auto prepared = prepared_.find(preparedId);
    const bool begun = beginTexture(device, texture, bytesPerStep, upload,
                                    prepared != prepared_.end() ? &prepared->second : nullptr);
    // Taken, or not the size it was made for: gone either way.
    dropPreparedTexture(device, preparedId);
    if (!begun) return 0;
    const std::uint32_t id = nextUpload_++;
    if (nextUpload_ == 0) nextUpload_ = 1;
    uploads_.emplace(id, std::move(upload));
    return id;
}

TextureUploadStep VulkanResources::stepTextureUpload(const VulkanDevice& device, std::uint32_t id,
                                                     const TextureData& texture) {
    const auto it = uploads_.find(id);
    if (it == uploads_.end()) return TextureUploadStep{true, 0};
    TextureUpload& upload = it->second;
    TextureUploadStep step;
    const Piece piece = upload.next < upload.pieces.size() ? copyNextPiece(device, upload, texture, false)
                                                            : Piece::Failed;
    step.busy = piece == Piece::Busy;
    if (piece == Piece::Failed) {
        dropUpload(device, upload);
        step.finished = true;
    } else if (piece == Piece::Copied && upload.next == upload.pieces.size()) {
        // The last copy is submitted ahead of any frame that could draw the
        // texture, on the same queue, and its barrier makes the levels
        // visible to those frames' shaders: the texture is drawable now. Its
        // staging slots come free as their copies end.
        step.finished = true;
        step.handle = finishTexture(device, upload);
    }
    if (step.finished) uploads_.erase(it);
    return step;
}

void VulkanResources::cancelTextureUpload(const VulkanDevice& device, std::uint32_t id) {
    const auto it = uploads_.find(id);
    if (it == uploads_.end()) return;
    dropUpload(device, it->second);
    uploads_.erase(it);
}

std::uint64_t VulkanResources::textureId(std::uint32_t handle) const {
    if (handle == 0 || handle > textures_.size()) return 0;
    return reinterpret_cast<std::uint64_t>(textures_[handle - 1].descriptorSet);
}

bool VulkanResources::createTextureTable(const VulkanDevice& device) {
    VkDescriptorSetLayoutBinding textureBinding{};
    textureBinding.binding = 0;
    textureBinding.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    textureBinding.descriptorCount = 1;
    textureBinding.stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
    VkDescriptorSetLayoutCreateInfo layoutInfo{};
    layoutInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    layoutInfo.bindingCount = 1;
    layoutInfo.pBindings = &textureBinding;
    if (vkCreateDescriptorSetLayout(device.device(), &layoutInfo, nullptr, &textureLayout_) != VK_SUCCESS) {
        textureLayout_ = VK_NULL_HANDLE;
        return false;
    }
    VkDescriptorPoolSize poolSize{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, kTexturePoolSets};
    VkDescriptorPoolCreateInfo poolInfo{};
    poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    poolInfo.maxSets = kTexturePoolSets;
    poolInfo.poolSizeCount = 1;
    poolInfo.pPoolSizes = &poolSize;
    if (vkCreateDescriptorPool(device.device(), &poolInfo, nullptr, &texturePool_) != VK_SUCCESS) {
        texturePool_ = VK_NULL_HANDLE;
        return false;
    }
    texturePoolUsed_ = 0;
    VkSamplerCreateInfo samplerInfo{};
    samplerInfo.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    samplerInfo.magFilter = VK_FILTER_LINEAR;
    samplerInfo.minFilter = VK_FILTER_LINEAR;
    samplerInfo.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
    samplerInfo.addressModeU = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    samplerInfo.addressModeV = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    samplerInfo.addressModeW = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    const float anisotropy = sceneSamplerAnisotropy(device.samplerAnisotropy(), device.properties().deviceType,
                                                    device.properties().limits.maxSamplerAnisotropy);
    samplerInfo.anisotropyEnable = anisotropy > 1.0f ? VK_TRUE : VK_FALSE;
    samplerInfo.maxAnisotropy = anisotropy;
    samplerInfo.compareEnable = VK_FALSE;
    samplerInfo.minLod = 0.0f;
    samplerInfo.maxLod = 16.0f;
    samplerInfo.borderColor = VK_BORDER_COLOR_INT_OPAQUE_BLACK;
    samplerInfo.unnormalizedCoordinates = VK_FALSE;
    if (vkCreateSampler(device.device(), &samplerInfo, nullptr, &sampler_) != VK_SUCCESS) {
        sampler_ = VK_NULL_HANDLE;
        return false;
    }

    TextureData white;
    white.width = 1;
    white.height = 1;
    white.mipLevels = 1;
    white.format = 0;
    white.pixels = {255, 255, 255, 255};
    return uploadTexture(device, white) == 1;
}

bool VulkanResources::createGeometryKit(const VulkanDevice& device) {
    std::vector<Vertex> vertices;
    GeometryKitRanges ranges;
    buildGeometryKitMeshes(vertices, ranges);
    boxRange_ = {ranges[0].firstVertex, ranges[0].vertexCount};
    cylinderRange_ = {ranges[1].firstVertex, ranges[1].vertexCount};
    const VkDeviceSize bytes = static_cast<VkDeviceSize>(vertices.size()) * sizeof(Vertex);
    if (!device.createBuffer(bytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                      VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, geometryHost_,
                      geometryHostMemory_)) {
        return false;
    }
    void* mapped = nullptr;
    if (vkMapMemory(device.device(), geometryHostMemory_, 0, bytes, 0, &mapped) != VK_SUCCESS) return false;
    std::memcpy(mapped, vertices.data(), static_cast<std::size_t>(bytes));
    vkUnmapMemory(device.device(), geometryHostMemory_);
    if (!device.createBuffer(bytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                      VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, geometryDevice_, geometryDeviceMemory_)) {
        return false;
    }
    if (!device.copyBufferOnce(geometryHost_, geometryDevice_, bytes)) return false;
    std::cout << "[Renderer] Geometry kit: HOST_VISIBLE baseline + DEVICE_LOCAL optimized | box="
              << boxRange_.vertexCount << " verts cylinder=" << cylinderRange_.vertexCount << " verts\n";
    return true;
}

void VulkanResources::destroy(const VulkanDevice& device) {
    const VkDevice vk = device.device();
    if (vk != VK_NULL_HANDLE) {
        retireCopies(device, true);
        for (StagingSlot& slot : slots_) {
            if (slot.done) vkDestroyFence(vk, slot.done, nullptr);
            slot.done = VK_NULL_HANDLE;
        }
        for (auto& mesh : meshes_) {
            device.destroyBuffer(mesh.vertexBuffer, mesh.vertexMemory);
            device.destroyBuffer(mesh.indexBuffer, mesh.indexMemory);
        }
        for (auto& texture : textures_) destroyTexture(device, texture);
        for (auto& [id, upload] : uploads_) dropUpload(device, upload);
        for (auto& [id, prepared] : prepared_) dropPrepared(device, prepared);
        for (auto& [id, upload] : meshUploads_) dropMeshUpload(device, upload);
        stagingWarming_.reset();
    }
    meshes_.clear();
    textures_.clear();
    uploads_.clear();
    prepared_.clear();
    meshUploads_.clear();
    driverReserves_.clear();
    if (std::exchange(framesKeepingDriverMemory_, 0) > 0) keepDriverHeap(0);
    if (vk != VK_NULL_HANDLE) {
        if (sampler_) vkDestroySampler(vk, sampler_, nullptr);
        if (texturePool_) vkDestroyDescriptorPool(vk, texturePool_, nullptr);
        if (textureLayout_) vkDestroyDescriptorSetLayout(vk, textureLayout_, nullptr);
        device.destroyBuffer(geometryHost_, geometryHostMemory_);
        device.destroyBuffer(geometryDevice_, geometryDeviceMemory_);
        device.destroyHostBuffer(staging_);
    }
    sampler_ = VK_NULL_HANDLE;
    texturePool_ = VK_NULL_HANDLE;
    textureLayout_ = VK_NULL_HANDLE;
    texturePoolUsed_ = 0;
    texturePoolExhaustedLogged_ = false;
}

const VulkanResources::Mesh* VulkanResources::liveMesh(std::uint32_t handle) const {
    if (handle == 0 || handle > meshes_.size() || meshes_[handle - 1].vertexBuffer == VK_NULL_HANDLE) return nullptr;
    return &meshes_[handle - 1];
}

VkDescriptorSet VulkanResources::textureSet(std::uint32_t handle) const {
    const std::size_t slot = (handle >= 1 && handle <= textures_.size()) ? handle - 1 : 0;
    return textures_[slot].descriptorSet;
}

VkBuffer VulkanResources::geometrySource(bool deviceLocal) const {
    if (!deviceLocal && geometryHost_ != VK_NULL_HANDLE) return geometryHost_;
    return geometryDevice_;
}

} // namespace halvek
