// The renderer's contract with the editor, the game loop and the MCP
// processor. Free of Vulkan so every subsystem can include it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "render/api/FrameCallback.h"
#include "render/api/InputState.h"
#include "render/api/MeshData.h"
#include "render/api/MeshUpload.h"
#include "render/api/RenderBackendConfig.h"
#include "render/api/RenderFrame.h"
#include "render/api/RenderSettings.h"
#include "render/api/TextureUpload.h"
#include "render/api/ThumbnailPool.h"

namespace halvek {

class IRenderBackend {
public:
    virtual ~IRenderBackend() = default;

    virtual bool initialize(const RenderBackendConfig& config) = 0;
    virtual int runStandalone(bool smokeTest, double benchmarkSeconds) = 0;
    virtual int runGame(const FrameCallback& callback) = 0;
    virtual int runEditor(const FrameCallback& callback) = 0;
    virtual std::uint32_t uploadMesh(const MeshData& mesh) = 0;
    virtual void destroyMesh(std::uint32_t handle) = 0;
    // Copies a live mesh's vertices and indices back into `mesh` (for an owner
    // that let go of its CPU copy after the upload); false for an unknown or
    // destroyed handle, or when the copy fails.
    virtual bool readMesh(std::uint32_t handle, MeshData& mesh) const = 0;
    // A mesh upload whose copy may wait for its memory: startMeshUpload
    // answers an upload id (0: refused, as uploadMesh would); each
    // stepMeshUpload either copies nothing, while the mesh's memory is made
    // ready beside the frames, or copies the whole mesh and finishes. The
    // mesh stays alive and unchanged with its caller until the step that
    // finishes; its handle exists only from then. cancelMeshUpload gives an
    // unfinished upload up. A backend with nothing to make ready copies the
    // mesh in the first step.
    virtual std::uint32_t startMeshUpload(const MeshData& mesh) {
        (void)mesh;
        return 1;
    }
    virtual MeshUploadStep stepMeshUpload(std::uint32_t upload, const MeshData& mesh) {
        (void)upload;
        return MeshUploadStep{true, uploadMesh(mesh)};
    }
    virtual void cancelMeshUpload(std::uint32_t upload) { (void)upload; }
    virtual std::uint32_t uploadTexture(const TextureData& texture) = 0;
    virtual std::uint64_t textureId(std::uint32_t handle) const = 0;
    // A texture upload in steps of at most about `bytesPerStep` bytes, so that
    // no single call copies a whole large texture. startTextureUpload answers
    // an upload id (0: refused, as uploadTexture would); each
    // stepTextureUpload copies one more piece. The texture stays alive and
    // unchanged with its caller until the step that finishes; its handle
    // exists only from then, so nothing draws a half-filled image.
    // cancelTextureUpload gives an unfinished upload up. A backend without
    // steps copies the whole texture in the first step. `prepared` names an
    // image prepareTextureUpload made for it, or 0.
    virtual std::uint32_t startTextureUpload(const TextureData& texture, std::uint64_t bytesPerStep,
                                             std::uint32_t prepared = 0) {
        (void)texture;
        (void)bytesPerStep;
        dropPreparedTexture(prepared);
        return 1;
    }
    // Makes a texture's image ready from its size alone (width, height,
    // format; no pixels), while its pixels are still decoded: an id to hand
    // to startTextureUpload, which uses the image when the texture is that
    // size and lets it go either way; 0 when the backend makes none.
    // dropPreparedTexture lets one go unused.
    virtual std::uint32_t prepareTextureUpload(const TextureData& size) {
        (void)size;
        return 0;
    }
    virtual void dropPreparedTexture(std::uint32_t prepared) { (void)prepared; }
    virtual TextureUploadStep stepTextureUpload(std::uint32_t upload, const TextureData& texture) {
        (void)upload;
        return TextureUploadStep{true, uploadTexture(texture)};
    }
    virtual void cancelTextureUpload(std::uint32_t upload) { (void)upload; }
    // Puts an RGBA8 picture (format 0, one level, each side 1 to
    // kThumbnailSide) into place `slot` (below kThumbnailSlots) of the
    // thumbnail pool, over what it held; false when the picture or the place
    // is invalid or the GPU refused. Takes no texture slot.
    virtual bool writeThumbnail(std::uint32_t slot, const TextureData& picture) = 0;
    // What to draw for a place; textureId 0 for one never written.
    virtual ThumbnailImage thumbnailImage(std::uint32_t slot) const = 0;
    virtual std::string_view backendName() const = 0;
    virtual const std::string& gpuName() const = 0;
    virtual std::uint64_t workerThreadCount() const = 0;
    virtual std::uint64_t activeGpuCount() const = 0;
    virtual bool isMultiGpuActive() const = 0;
    virtual std::string_view multiGpuStatus() const = 0;
    virtual const RayTracingCapabilities& rayTracingCapabilities() const = 0;
    virtual const RayTracingStatus& rayTracingStatus() const = 0;
    virtual const UpscalingCapabilities& upscalingCapabilities() const = 0;
    virtual const UpscalingStatus& upscalingStatus() const = 0;
    virtual bool applyRayTracingSettings(const RayTracingSettings& settings, std::string& message) = 0;
    virtual bool applyUpscalingSettings(const UpscalingSettings& settings, std::string& message) = 0;
    virtual bool setVSync(bool enabled, std::string& message) = 0;
    virtual bool setDisplayMode(std::uint32_t width, std::uint32_t height, bool fullscreen,
                                std::string& message) = 0;
    virtual void setFrameRateLimit(std::uint32_t framesPerSecond) = 0;
    virtual std::uint64_t upscalerDispatchCount() const = 0;
};

} // namespace halvek
