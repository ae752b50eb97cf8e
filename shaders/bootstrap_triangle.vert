// Material vertex shader: instanced model matrices, optional skinning from the
// bone buffer, current and previous clip positions for motion vectors.
#version 450
#extension GL_GOOGLE_include_directive : require

#include "bootstrap_common.glsl"

layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in vec2 inUv;
layout(location = 3) in vec4 inModel0;
layout(location = 4) in vec4 inModel1;
layout(location = 5) in vec4 inModel2;
layout(location = 6) in vec4 inModel3;
layout(location = 7) in vec4 inRtAndItem;  // ray-traced factors, item id
layout(location = 8) in uvec4 inJoints;
layout(location = 9) in vec4 inWeights;
layout(location = 10) in vec4 inSkin;      // first bone, bone count, skinned, 0

layout(std430, set = 1, binding = 6) readonly buffer Bones { mat4 bones[]; };

layout(location = 0) out vec3 vWorldPosition;
layout(location = 1) out vec3 vNormal;
layout(location = 2) out vec2 vUv;
layout(location = 3) out vec3 vRtFactors;
layout(location = 4) flat out uint vItemId;
layout(location = 5) out vec4 vCurrentClip;
layout(location = 6) out vec4 vPreviousClip;

mat4 skinMatrix() {
    if (inSkin.z < 0.5) return mat4(1.0);
    uint first = uint(inSkin.x + 0.5);
    uint count = uint(inSkin.y + 0.5);
    uint available = uint(bones.length());
    mat4 result = mat4(0.0);
    float total = 0.0;
    for (int k = 0; k < 4; ++k) {
        float w = inWeights[k];
        uint joint = inJoints[k];
        if (w <= 0.0 || joint >= count || first + joint >= available) continue;
        result += bones[first + joint] * w;
        total += w;
    }
    return total > 0.0 ? result / total : mat4(1.0);
}

void main() {
    mat4 model = mat4(inModel0, inModel1, inModel2, inModel3) * skinMatrix();
    vec4 world = model * vec4(inPosition, 1.0);
    vWorldPosition = world.xyz;
    vNormal = mat3(model) * inNormal;
    vUv = inUv;
    vRtFactors = inRtAndItem.xyz;
    vItemId = uint(max(inRtAndItem.w, 0.0) + 0.5);
    vec4 clip = pc.viewProjection * world;
    vCurrentClip = clip;
    vPreviousClip = scene.previousViewProjection * world;
    gl_Position = clip + vec4(scene.clipJitter * clip.w, 0.0, 0.0);
    // A vertex at no finite place (a broken matrix or bone) goes beyond the
    // far plane, where clipping drops it, instead of reaching the rasteriser.
    if (any(isnan(gl_Position)) || any(isinf(gl_Position))) {
        gl_Position = vec4(0.0, 0.0, 2.0, 1.0);
        vCurrentClip = gl_Position;
        vPreviousClip = gl_Position;
    }
}
