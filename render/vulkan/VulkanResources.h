// GPU resources that outlive a frame: the mesh and texture tables with their
// uploads and refusals, the texture descriptor layout, pool and sampler, and
// the built-in box and cylinder geometry.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include <vulkan/vulkan.h>

#include "engine/assets/MeshData.h"
#include "engine/assets/TextureMemoryBudget.h"
#include "render/api/MeshUpload.h"
#include "render/api/TexturePool.h"
#include "render/api/TextureUpload.h"
#include "render/vulkan/FrameRecords.h"
#include "render/vulkan/HostBuffer.h"
#include "engine/core/PageWarmer.h"
#include "render/vulkan/DriverWorkingMemory.h"
#include "render/vulkan/TextureUploadPieces.h"

namespace halvek {

class VulkanDevice;

class VulkanResources {
public:
    static constexpr std::uint32_t kTexturePoolSets = halvek::kTexturePoolSets;

    struct Mesh {
        VkBuffer vertexBuffer = VK_NULL_HANDLE;
        VkDeviceMemory vertexMemory = VK_NULL_HANDLE;
        VkBuffer indexBuffer = VK_NULL_HANDLE;
        VkDeviceMemory indexMemory = VK_NULL_HANDLE;
        std::uint32_t indexCount = 0;
        std::uint32_t vertexCount = 0;
    };

    // The built-in shapes in a host-visible buffer and a device-local copy.
    bool createGeometryKit(const VulkanDevice& device);
    // The texture set layout, pool and sampler, then the 1x1 white texture as handle 1.
    bool createTextureTable(const VulkanDevice& device);
    void destroy(const VulkanDevice& device);

    std::uint32_t uploadMesh(const VulkanDevice& device, const MeshData& mesh);
    void destroyMesh(const VulkanDevice& device, std::uint32_t handle);
    bool readMesh(const VulkanDevice& device, std::uint32_t handle, MeshData& mesh) const;
    // The same upload over frames (IRenderBackend::startMeshUpload). On a CPU
    // device a large mesh's fresh buffer memory is faulted in beside the
    // frames (PageWarmer) and the steps answer unfinished until it is in; the
    // step after copies the whole mesh into memory already faulted in. Other
    // devices copy it in the first step.
    std::uint32_t startMeshUpload(const VulkanDevice& device, const MeshData& mesh);
    MeshUploadStep stepMeshUpload(const VulkanDevice& device, std::uint32_t upload, const MeshData& mesh);
    void cancelMeshUpload(const VulkanDevice& device, std::uint32_t upload);
    // Mesh uploads started and neither finished nor given up.
    std::size_t meshesUploading() const { return meshUploads_.size(); }
    // Hands the memory reserved for the driver by the meshes that went in
    // since the last call to the heap, which keeps it until the frames that
    // first draw them are done: called as each frame starts, after whatever
    // the frame's owner let go of and trimmed.
    void handOverDriverMemory();
    std::uint32_t uploadTexture(const VulkanDevice& device, const TextureData& texture);
    // The same upload one staging piece (at most bytesPerStep, at least one
    // row) per step: see IRenderBackend. A step stages its piece in a free
    // slot of the staging buffer and submits the copy without waiting for it;
    // with every slot's copy still under way it copies nothing and answers
    // busy. The step that submits the last piece hands out the handle: the
    // copies run on the queue the frames are drawn on, before any frame that
    // draws the texture, and the last one leaves it ready to be sampled. On
    // a CPU device a large texture's memory is faulted in beside the frames,
    // ahead of the copies (PageWarmer): a step whose piece would go into
    // memory not faulted in yet copies nothing and answers busy.
    // `prepared`, when it names an image prepareTexture() made for the same
    // size, is used (and let go of either way).
    std::uint32_t startTextureUpload(const VulkanDevice& device, const TextureData& texture,
                                     std::uint64_t bytesPerStep, std::uint32_t prepared = 0);
    // An RGBA8 texture's image with its whole mip chain, made ready from its
    // size alone (no pixels) while its pixels are decoded, its memory faulted
    // in meanwhile on a CPU device; an id for startTextureUpload, 0 when
    // refused. dropPreparedTexture lets one go unused.
    std::uint32_t prepareTexture(const VulkanDevice& device, const TextureData& size);
    void dropPreparedTexture(const VulkanDevice& device, std::uint32_t prepared);
    // Images made ready and not yet used or let go of.
    std::size_t texturesPrepared() const { return prepared_.size(); }
    TextureUploadStep stepTextureUpload(const VulkanDevice& device, std::uint32_t upload,
                                        const TextureData& texture);
    void cancelTextureUpload(const VulkanDevice& device, std::uint32_t upload);
    // Uploads started and neither finished nor given up.
    std::size_t texturesUploading() const { return uploads_.size(); }
    std::uint64_t textureId(std::uint32_t handle) const;
    // Copies one mip level of a texture back into `bytes`, packed as it was
    // uploaded (for checks of what the GPU holds). False for an unknown
    // handle or level, or when a Vulkan call fails.
    bool readTextureLevel(const VulkanDevice& device, std::uint32_t handle, std::uint32_t level,
                          std::vector<std::uint8_t>& bytes) const;

    // A live mesh of the handle, or null.
    const Mesh* liveMesh(std::uint32_t handle) const;
    // The descriptor set of a texture handle; unknown handles fall back to handle 1.
    VkDescriptorSet textureSet(std::uint32_t handle) const;
    bool hasTextures() const { return !textures_.empty(); }
    std::size_t textureCount() const { return textures_.size(); }
    std::size_t meshSlotCount() const { return meshes_.size(); }
    // Bytes of the staging buffer texture uploads keep between them.
    std::uint64_t textureStagingBytes() const { return staging_.capacity; }
    VkDescriptorSetLayout textureLayout() const { return textureLayout_; }
    // The built-in geometry a frame draws from: the host-visible baseline when
    // the frame asks for it, else the device-local copy.
    VkBuffer geometrySource(bool deviceLocal) const;
    ShapeRange boxRange() const { return boxRange_; }
    ShapeRange cylinderRange() const { return cylinderRange_; }

private:
    struct Texture {
        VkImage image = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        VkImageView view = VK_NULL_HANDLE;
        VkDescriptorSet descriptorSet = VK_NULL_HANDLE;
        std::uint32_t format = 0;
        std::uint32_t mipLevels = 0;
        bool blockCompressed = false;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
    };

    // A texture on its way to the GPU: its image, the pieces its levels are
    // staged in and the next one to copy, and the generated levels when
    // they are built apart from the staging buffer. While `warming` runs, the
    // image's memory is mapped and no copy may write to it.
    struct TextureUpload {
        Texture record;
        std::unique_ptr<PageWarmer> warming;
        std::vector<TextureUploadPiece> pieces;
        std::size_t next = 0;
        std::unique_ptr<std::uint8_t[]> generated;
        std::uint64_t givenBytes = 0;
        bool generates = false;
        bool buildInPlace = false;
    };

    // An image made ready ahead of its pixels; while `warming` runs, its
    // memory is mapped.
    struct PreparedTexture {
        Texture record;
        std::unique_ptr<PageWarmer> warming;
    };
    // Makes the image `record` names (format, size, levels) and its memory,
    // with a warmer for that memory on a CPU device; false when refused.
    bool createTextureImage(const VulkanDevice& device, Texture& record, std::unique_ptr<PageWarmer>& warming);
    static void dropPrepared(const VulkanDevice& device, PreparedTexture& prepared);

    // A mesh waiting for its buffers' memory: the buffers, mapped, and the
    // warmers faulting them in; `whole` when the device takes the mesh
    // through uploadMesh in the first step instead.
    struct MeshUpload {
        Mesh record;
        void* vertices = nullptr;
        void* indices = nullptr;
        std::unique_ptr<PageWarmer> vertexWarming;
        std::unique_ptr<PageWarmer> indexWarming;
        // What the driver will take on the first frame that draws a large
        // mesh, faulted in beside the warmers.
        std::unique_ptr<DriverMemoryReserve> driverReserve;
        bool whole = false;
    };
    // Keeps a filled mesh in the first free slot; its handle.
    std::uint32_t keepMesh(const Mesh& record);
    // Stops the warmers of an upload, unmaps and destroys its buffers (no
    // command has used them).
    static void dropMeshUpload(const VulkanDevice& device, MeshUpload& upload);

    // Checks a texture and makes its image and piece plan, pieces at most
    // `pieceBytes`; false (nothing held) when refused. The image of
    // `prepared` is taken when it is the same size.
    bool beginTexture(const VulkanDevice& device, const TextureData& texture, std::uint64_t pieceBytes,
                      TextureUpload& upload, PreparedTexture* prepared = nullptr);
    enum class Piece { Copied, Busy, Failed };
    // Stages the next piece in a free slot and submits its copy. With no slot
    // free it waits for one when `wait`, else answers Busy.
    Piece copyNextPiece(const VulkanDevice& device, TextureUpload& upload, const TextureData& texture, bool wait);
    // True once the upload's image memory below `imageEnd` and the staging
    // memory below `stagingEnd` are faulted in; with `now`, stops the warmers
    // and answers true. A warmer that is done is let go of (the image's
    // memory unmapped).
    bool warmedFor(const VulkanDevice& device, TextureUpload& upload, std::uint64_t imageEnd, std::uint64_t stagingEnd,
                   bool now);
    // Faults in fresh memory beside the frames, at most `window` bytes ahead of
    // the copies, when the device is a CPU and the block is not small; null
    // otherwise.
    static std::unique_ptr<PageWarmer> warmFreshMemory(const VulkanDevice& device, void* data, std::uint64_t bytes,
                                                       std::uint64_t window);
    // Stops the warming of an upload that is given up, then destroys its
    // image once no copy uses it.
    void dropUpload(const VulkanDevice& device, TextureUpload& upload);
    // Frees the slots whose copies are done; with `wait`, first waits for
    // every copy under way. False when a wait or a fence fails.
    bool retireCopies(const VulkanDevice& device, bool wait);
    // Bytes of one staging slot, and how many fit the staging buffer.
    std::uint64_t slotBytes() const;
    std::size_t slotCount() const;
    // The view and descriptor set of a fully copied image; its handle, 0 when refused.
    std::uint32_t finishTexture(const VulkanDevice& device, TextureUpload& upload);
    static void destroyTexture(const VulkanDevice& device, Texture& record);

    std::unordered_map<std::uint32_t, TextureUpload> uploads_;
    std::unordered_map<std::uint32_t, MeshUpload> meshUploads_;
    std::uint32_t nextMeshUpload_ = 1;
    // Reserves of meshes that went in, until the next frame starts; frames
    // left until the heap no longer keeps what they held.
    std::vector<std::unique_ptr<DriverMemoryReserve>> driverReserves_;
    std::uint32_t framesKeepingDriverMemory_ = 0;
    std::uint32_t nextUpload_ = 1;
    std::unordered_map<std::uint32_t, PreparedTexture> prepared_;
    std::uint32_t nextPrepared_ = 1;
    std::vector<Mesh> meshes_;
    std::vector<Texture> textures_;
    VkDescriptorSetLayout textureLayout_ = VK_NULL_HANDLE;
    VkDescriptorPool texturePool_ = VK_NULL_HANDLE;
    std::uint32_t texturePoolUsed_ = 0;
    bool texturePoolExhaustedLogged_ = false;
    VkSampler sampler_ = VK_NULL_HANDLE;
    // Texture uploads stage through this one buffer, kept mapped and grown
    // when a texture needs more, up to kTextureStagingBytes; larger textures
    // go through it in pieces. It is split into slots of at most
    // kStagingSlotBytes, each holding one piece until its copy is done: a
    // piece is staged while the copies of the ones before it run.
    static constexpr std::size_t kStagingSlots = 4;
    static constexpr std::uint64_t kStagingSlotBytes = kTextureStagingBytes / kStagingSlots;
    struct StagingSlot {
        VkFence done = VK_NULL_HANDLE;
        VkCommandBuffer commands = VK_NULL_HANDLE;  // set while its copy is under way
    };
    std::array<StagingSlot, kStagingSlots> slots_{};
    HostBuffer staging_;
    // Faulting in the staging buffer after it grew; no piece is staged before.
    std::unique_ptr<PageWarmer> stagingWarming_;
    VkBuffer geometryHost_ = VK_NULL_HANDLE;
    VkDeviceMemory geometryHostMemory_ = VK_NULL_HANDLE;
    VkBuffer geometryDevice_ = VK_NULL_HANDLE;
    VkDeviceMemory geometryDeviceMemory_ = VK_NULL_HANDLE;
    ShapeRange boxRange_{0, 36};
    ShapeRange cylinderRange_{36, 240};
};

} // namespace halvek
