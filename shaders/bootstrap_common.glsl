// Shared declarations of the material shaders: push constants, the scene set
// (set 1) and the per-frame records the renderer uploads.

layout(push_constant) uniform DrawConstants {
    mat4 viewProjection;
    vec4 color;
    vec4 material;   // roughness, metallic, emissive, texture flags (1 = texture2, 2 = texture3)
    vec4 lightDir;   // normalised direction sunlight travels
} pc;

layout(std140, set = 1, binding = 3) uniform SceneConstants {
    vec3 cameraPosition;
    float clusterRange;
    uvec3 clusterCounts; // tiles x, tiles y, slices; all 0 without light clusters
    uint lightCount;
    vec2 renderSize;
    vec2 invRenderSize;
    mat4 previousViewProjection;
    vec2 clipJitter;
    vec2 pixelJitter;
} scene;
