// Recording render backend for tests.
#include "tests/support/FakeRenderBackend.h"

#include <algorithm>

namespace halvek::test {

bool FakeRenderBackend::initialize(const RenderBackendConfig& config) {
    // The call and its config are recorded even when failInitialize makes it answer false.
    ++initializeCalls;
    lastConfig = config;
    return !failInitialize;
}

int FakeRenderBackend::runStandalone(bool, double) {
    return 0;
}

// The callback is never run; an empty callback answers 2 and any other answers 0.
int FakeRenderBackend::runGame(const FrameCallback& callback) {
    return callback ? 0 : 2;
}

// Each call gets fresh default input and frame records and a step of 1/60 s; with editorFrames 3
// and a callback that returns false on its second call, the callback runs twice and 0 is returned.
int FakeRenderBackend::runEditor(const FrameCallback& callback) {
    if (!callback) return 2;
    for (int i = 0; i < editorFrames; ++i) {
        InputState input;
        RenderFrame frame;
        if (!callback(1.0f / 60.0f, input, frame)) break;
    }
    return 0;
}

std::uint32_t FakeRenderBackend::uploadMesh(const MeshData& mesh) {
    // Recorded before any refusal check; meshUploads_ grows only for accepted meshes, so handle h
    // sits at meshUploads_[h-1]. For example, an upload without vertices is recorded at index 0
    // and answers 0, and a good one after it, recorded at index 1, gets handle 1 with meshUploads_
    // = {1}.
    uploadedMeshes.push_back(mesh);
    if (refuseMeshes || mesh.vertices.empty() || mesh.indices.empty()) return 0;
    meshUploads_.push_back(static_cast<std::int64_t>(uploadedMeshes.size()) - 1);
    return nextMesh_++;
}

void FakeRenderBackend::destroyMesh(std::uint32_t handle) {
    destroyedMeshes.push_back(handle);
    // Every handle is recorded, 0 and unknown ones too; only a known handle is marked -1, after
    // which readMesh fails on it, and since nextMesh_ only grows, handles are never reused.
    if (handle != 0 && handle <= meshUploads_.size()) meshUploads_[handle - 1] = -1;
}

bool FakeRenderBackend::readMesh(std::uint32_t handle, MeshData& mesh) const {
    if (handle == 0 || handle > meshUploads_.size() || meshUploads_[handle - 1] < 0) return false;
    mesh = uploadedMeshes[static_cast<std::size_t>(meshUploads_[handle - 1])];
    return true;
}

std::uint32_t FakeRenderBackend::startMeshUpload(const MeshData&) {
    // Mesh and texture uploads draw ids from the same counter, so an id is never in both step
    // maps; a step count of 0 is treated as 1.
    const std::uint32_t id = nextUpload_++;
    meshUploadSteps_[id] = std::max(stepsPerMeshUpload, 1u);
    return id;
}

// With stepsPerMeshUpload 3, the first two steps count down to 2 and 1 and answer a default step;
// the third reaches 0, drops the entry and uploads the mesh passed at that step. An unknown,
// finished or cancelled id answers {true, 0}, the same as a final step that uploadMesh refused.
MeshUploadStep FakeRenderBackend::stepMeshUpload(std::uint32_t upload, const MeshData& mesh) {
    const auto it = meshUploadSteps_.find(upload);
    if (it == meshUploadSteps_.end()) return MeshUploadStep{true, 0};
    if (--it->second > 0) return MeshUploadStep{};
    meshUploadSteps_.erase(it);
    return MeshUploadStep{true, uploadMesh(mesh)};
}

void FakeRenderBackend::cancelMeshUpload(std::uint32_t upload) {
    cancelledMeshUploads.push_back(upload);
    meshUploadSteps_.erase(upload);
}

std::uint32_t FakeRenderBackend::uploadTexture(const TextureData& texture) {
    // Recorded before the refusal check; nextTexture_ advances only for accepted textures.
    uploadedTextures.push_back(texture);
    if (refuseTextures) return 0;
    return nextTexture_++;
}

std::uint32_t FakeRenderBackend::prepareTextureUpload(const TextureData& size) {
    preparedTextures.push_back(size);
    // The id is the list's size after the push (1, 2, 3, ...); dropPreparedTexture removes
    // nothing, so ids are never reused.
    return static_cast<std::uint32_t>(preparedTextures.size());
}

void FakeRenderBackend::dropPreparedTexture(std::uint32_t prepared) { droppedPrepared.push_back(prepared); }

std::uint32_t FakeRenderBackend::startTextureUpload(const TextureData&, std::uint64_t bytesPerStep,
                                                    std::uint32_t prepared) {
    uploadsStartedWithPrepared.push_back(prepared);
    // bytesPerStep is only recorded: the number of steps comes from stepsPerTextureUpload.
    lastBytesPerStep = bytesPerStep;
    const std::uint32_t id = nextUpload_++;
    uploadSteps_[id] = std::max(stepsPerTextureUpload, 1u);
    return id;
}

TextureUploadStep FakeRenderBackend::stepTextureUpload(std::uint32_t upload, const TextureData& texture) {
    const auto it = uploadSteps_.find(upload);
    if (it == uploadSteps_.end()) return TextureUploadStep{true, 0};
    if (--it->second > 0) return TextureUploadStep{};
    uploadSteps_.erase(it);
    // The final step goes through uploadTexture, so with refuseTextures set the texture is still
    // recorded and the handle is 0.
    return TextureUploadStep{true, uploadTexture(texture)};
}

void FakeRenderBackend::cancelTextureUpload(std::uint32_t upload) {
    cancelledTextureUploads.push_back(upload);
    uploadSteps_.erase(upload);
}

std::uint64_t FakeRenderBackend::textureId(std::uint32_t handle) const {
    // Handle 3 gives 0x1003; these ids stay below the 0x10000 thumbnail ids as long as handles are
    // below 0xF000.
    return handle == 0 ? 0 : 0x1000u + handle;
}

bool FakeRenderBackend::writeThumbnail(std::uint32_t slot, const TextureData& picture) {
    thumbnailWrites.emplace_back(slot, picture);
    // Format 0 with four bytes per pixel: a 64 x 32 picture needs at least 8192 bytes. The sides
    // are checked to be at least 1 before the casts, and the product is taken in size_t.
    const bool fits = picture.format == 0 && picture.width >= 1 && picture.height >= 1 &&
                      static_cast<std::uint32_t>(picture.width) <= kThumbnailSide &&
                      static_cast<std::uint32_t>(picture.height) <= kThumbnailSide &&
                      picture.pixels.size() >= std::size_t(picture.width) * std::size_t(picture.height) * 4;
    if (refuseThumbnails || slot >= kThumbnailSlots || !fits) return false;
    // The flags grow on demand and are padded with false, so a first write to place 5 leaves
    // places 0 to 4 unwritten.
    if (thumbnailWritten_.size() <= slot) thumbnailWritten_.resize(slot + 1, false);
    thumbnailWritten_[slot] = true;
    return true;
}

ThumbnailImage FakeRenderBackend::thumbnailImage(std::uint32_t slot) const {
    // An unwritten or out-of-range place answers a default image.
    if (slot >= thumbnailWritten_.size() || !thumbnailWritten_[slot]) return {};
    ThumbnailImage image;
    image.textureId = 0x10000u + slot;
    return image;
}

std::string_view FakeRenderBackend::backendName() const {
    return "Fake";
}

const std::string& FakeRenderBackend::gpuName() const {
    return gpuName_;
}

std::uint64_t FakeRenderBackend::workerThreadCount() const {
    return 0;
}

std::uint64_t FakeRenderBackend::activeGpuCount() const {
    return 1;
}

bool FakeRenderBackend::isMultiGpuActive() const {
    return false;
}

std::string_view FakeRenderBackend::multiGpuStatus() const {
    return "Single GPU";
}

const RayTracingCapabilities& FakeRenderBackend::rayTracingCapabilities() const {
    return rtCapabilities;
}

const RayTracingStatus& FakeRenderBackend::rayTracingStatus() const {
    return rtStatus;
}

const UpscalingCapabilities& FakeRenderBackend::upscalingCapabilities() const {
    return upCapabilities;
}

const UpscalingStatus& FakeRenderBackend::upscalingStatus() const {
    return upStatus;
}

bool FakeRenderBackend::applyRayTracingSettings(const RayTracingSettings& settings, std::string& message) {
    // The settings are recorded even when refused; setDisplayMode, by contrast, records nothing.
    rayTracingApplied.push_back(settings);
    message = settingsMessage;
    return !refuseSettings;
}

bool FakeRenderBackend::applyUpscalingSettings(const UpscalingSettings& settings, std::string& message) {
    upscalingApplied.push_back(settings);
    message = settingsMessage;
    return !refuseSettings;
}

bool FakeRenderBackend::setVSync(bool enabled, std::string& message) {
    vsyncApplied.push_back(enabled);
    message = settingsMessage;
    return !refuseSettings;
}

bool FakeRenderBackend::setDisplayMode(std::uint32_t, std::uint32_t, bool, std::string& message) {
    message = settingsMessage;
    return !refuseSettings;
}

void FakeRenderBackend::setFrameRateLimit(std::uint32_t framesPerSecond) {
    frameRateLimits.push_back(framesPerSecond);
}

std::uint64_t FakeRenderBackend::upscalerDispatchCount() const {
    return dispatchCount;
}

} // namespace halvek::test
