// A render backend without a GPU for editor tests: it records every upload,
// destroy and settings change, answers with handles counted from 1, and can be
// told to refuse uploads or settings.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "render/api/IRenderBackend.h"

namespace halvek::test {

class FakeRenderBackend : public IRenderBackend {
public:
    // What the fake was asked, in order.
    std::vector<MeshData> uploadedMeshes;      // every uploadMesh call, also refused ones
    std::vector<std::uint32_t> destroyedMeshes;
    std::vector<TextureData> uploadedTextures;  // every uploadTexture call, also refused ones
    // Every writeThumbnail call, also refused ones: the place and the picture.
    std::vector<std::pair<std::uint32_t, TextureData>> thumbnailWrites;
    std::vector<RayTracingSettings> rayTracingApplied;
    std::vector<UpscalingSettings> upscalingApplied;
    std::vector<bool> vsyncApplied;
    std::vector<std::uint32_t> frameRateLimits;
    int initializeCalls = 0;
    RenderBackendConfig lastConfig;

    // Behaviour switches.
    bool failInitialize = false;
    bool refuseMeshes = false;     // uploadMesh answers 0
    bool refuseTextures = false;   // uploadTexture answers 0
    bool refuseThumbnails = false; // writeThumbnail answers false
    bool refuseSettings = false;   // settings changes answer false
    std::string settingsMessage = "ok";
    std::uint64_t dispatchCount = 0;
    // When set, runEditor calls the callback this many times with default
    // records and answers 0 (or earlier when the callback returns false).
    int editorFrames = 0;
    // Steps a texture upload takes; the last one goes through uploadTexture.
    std::uint32_t stepsPerTextureUpload = 1;
    std::vector<std::uint32_t> cancelledTextureUploads;
    // Images made ready ahead of their pixels: the sizes asked for (ids
    // counted from 1), the ids let go of unused, and the id each texture
    // upload was started with (0: none).
    std::vector<TextureData> preparedTextures;
    std::vector<std::uint32_t> droppedPrepared;
    std::vector<std::uint32_t> uploadsStartedWithPrepared;
    std::uint64_t lastBytesPerStep = 0;
    // Steps a mesh upload takes; the last one goes through uploadMesh, which
    // copies the lists the caller still holds.
    std::uint32_t stepsPerMeshUpload = 1;
    std::vector<std::uint32_t> cancelledMeshUploads;

    bool initialize(const RenderBackendConfig& config) override;
    int runStandalone(bool smokeTest, double benchmarkSeconds) override;
    int runGame(const FrameCallback& callback) override;
    int runEditor(const FrameCallback& callback) override;
    std::uint32_t uploadMesh(const MeshData& mesh) override;
    void destroyMesh(std::uint32_t handle) override;
    bool readMesh(std::uint32_t handle, MeshData& mesh) const override;
    std::uint32_t uploadTexture(const TextureData& texture) override;
    std::uint64_t textureId(std::uint32_t handle) const override;
    std::uint32_t startTextureUpload(const TextureData& texture, std::uint64_t bytesPerStep,
                                     std::uint32_t prepared = 0) override;
    TextureUploadStep stepTextureUpload(std::uint32_t upload, const TextureData& texture) override;
    std::uint32_t prepareTextureUpload(const TextureData& size) override;
    void dropPreparedTexture(std::uint32_t prepared) override;
    void cancelTextureUpload(std::uint32_t upload) override;
    std::uint32_t startMeshUpload(const MeshData& mesh) override;
    MeshUploadStep stepMeshUpload(std::uint32_t upload, const MeshData& mesh) override;
    void cancelMeshUpload(std::uint32_t upload) override;
    bool writeThumbnail(std::uint32_t slot, const TextureData& picture) override;
    // Written places draw with texture id 0x10000 + place.
    ThumbnailImage thumbnailImage(std::uint32_t slot) const override;
    std::string_view backendName() const override;
    const std::string& gpuName() const override;
    std::uint64_t workerThreadCount() const override;
    std::uint64_t activeGpuCount() const override;
    bool isMultiGpuActive() const override;
    std::string_view multiGpuStatus() const override;
    const RayTracingCapabilities& rayTracingCapabilities() const override;
    const RayTracingStatus& rayTracingStatus() const override;
    const UpscalingCapabilities& upscalingCapabilities() const override;
    const UpscalingStatus& upscalingStatus() const override;
    bool applyRayTracingSettings(const RayTracingSettings& settings, std::string& message) override;
    bool applyUpscalingSettings(const UpscalingSettings& settings, std::string& message) override;
    bool setVSync(bool enabled, std::string& message) override;
    bool setDisplayMode(std::uint32_t width, std::uint32_t height, bool fullscreen, std::string& message) override;
    void setFrameRateLimit(std::uint32_t framesPerSecond) override;
    std::uint64_t upscalerDispatchCount() const override;

    RayTracingCapabilities rtCapabilities;
    RayTracingStatus rtStatus;
    UpscalingCapabilities upCapabilities;
    UpscalingStatus upStatus;

private:
    std::uint32_t nextMesh_ = 1;
    // Per handle handed out: its position in uploadedMeshes, or -1 once destroyed.
    std::vector<std::int64_t> meshUploads_;
    std::uint32_t nextTexture_ = 1;
    // Steps left by upload id.
    std::unordered_map<std::uint32_t, std::uint32_t> uploadSteps_;
    std::unordered_map<std::uint32_t, std::uint32_t> meshUploadSteps_;
    std::uint32_t nextUpload_ = 1;
    std::vector<bool> thumbnailWritten_;
    std::string gpuName_ = "Fake GPU";
};

} // namespace halvek::test
