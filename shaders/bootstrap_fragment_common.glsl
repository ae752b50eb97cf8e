// Lighting shared by both material fragment shaders.

struct GpuLight {
    vec3 position;
    float radius;
    vec3 color;
    float intensity;
    vec3 direction;
    float extra;
};

struct RtBox {
    vec4 minimum;
    vec4 maximum;
    vec4 color;
};

layout(set = 0, binding = 0) uniform sampler2D baseTexture;
layout(set = 2, binding = 0) uniform sampler2D secondTexture;
layout(set = 3, binding = 0) uniform sampler2D thirdTexture;

layout(std430, set = 1, binding = 0) readonly buffer Lights { GpuLight lights[]; };
layout(std430, set = 1, binding = 1) readonly buffer Clusters { uvec2 clusters[]; };
layout(std430, set = 1, binding = 2) readonly buffer LightIndices { uint lightIndices[]; };
layout(std430, set = 1, binding = 4) readonly buffer Boxes { RtBox boxes[]; };
layout(std140, set = 1, binding = 5) uniform RayTracingConstants {
    uint path;      // 0 off, 1 software GPU, 2 software CPU, 3 hardware
    uint effects;   // 1 shadows, 2 reflections, 4 ambient occlusion
    uint boxCount;
    uint quality;
    vec3 cameraPosition;
    float rayDistance;
    float occlusionDistance;
    float presetScale;
    float occlusionSamples;
    float detail;
} rt;

layout(location = 0) in vec3 vWorldPosition;
layout(location = 1) in vec3 vNormal;
layout(location = 2) in vec2 vUv;
layout(location = 3) in vec3 vRtFactors;
layout(location = 4) flat in uint vItemId;
layout(location = 5) in vec4 vCurrentClip;
layout(location = 6) in vec4 vPreviousClip;

layout(location = 0) out vec4 outColor;
layout(location = 1) out vec2 outMotion;

// Slab test; the hit distance, or -1 for a miss.
float rayBox(vec3 origin, vec3 direction, RtBox box, float maxDistance) {
    float nearT = 0.001;
    float farT = maxDistance;
    for (int axis = 0; axis < 3; ++axis) {
        float d = direction[axis];
        float o = origin[axis];
        if (abs(d) < 1e-6) {
            if (o < box.minimum[axis] || o > box.maximum[axis]) return -1.0;
            continue;
        }
        float t1 = (box.minimum[axis] - o) / d;
        float t2 = (box.maximum[axis] - o) / d;
        if (t1 > t2) { float t = t1; t1 = t2; t2 = t; }
        nearT = max(nearT, t1);
        farT = min(farT, t2);
        if (nearT > farT) return -1.0;
    }
    return nearT;
}

vec3 localLights(vec3 n, vec3 albedo) {
    vec3 sum = vec3(0.0);
    if (scene.lightCount == 0u) return sum;
    uint first = 0u;
    uint count = min(scene.lightCount, 64u);
    bool clustered = scene.clusterCounts.x > 0u && scene.clusterCounts.y > 0u && scene.clusterCounts.z > 0u;
    if (clustered) {
        uint tx = min(uint(gl_FragCoord.x * scene.invRenderSize.x * float(scene.clusterCounts.x)), scene.clusterCounts.x - 1u);
        uint ty = min(uint(gl_FragCoord.y * scene.invRenderSize.y * float(scene.clusterCounts.y)), scene.clusterCounts.y - 1u);
        float d = distance(scene.cameraPosition, vWorldPosition);
        uint slice = min(uint(max(d, 0.0) / max(scene.clusterRange, 1.0) * float(scene.clusterCounts.z)), scene.clusterCounts.z - 1u);
        uint cluster = (slice * scene.clusterCounts.y + ty) * scene.clusterCounts.x + tx;
        if (cluster >= uint(clusters.length())) return sum;
        first = clusters[cluster].x;
        count = min(clusters[cluster].y, 64u);
    }
    for (uint k = 0u; k < count; ++k) {
        uint index = clustered ? lightIndices[min(first + k, uint(lightIndices.length()) - 1u)] : k;
        if (index >= uint(lights.length())) continue;
        GpuLight light = lights[index];
        vec3 toLight = light.position - vWorldPosition;
        float dist = length(toLight);
        if (dist >= light.radius || dist <= 1e-4) continue;
        float falloff = 1.0 - dist / max(light.radius, 1e-4);
        float ndotl = max(dot(n, toLight / dist), 0.0);
        sum += albedo * light.color * light.intensity * ndotl * falloff * falloff;
    }
    return sum;
}

// The software GPU path walks at most this many boxes per ray: every
// fragment walks the list, so a long one (a large scene) would keep a
// software GPU's thread on one tile for minutes.
const uint kMaxTracedBoxes = 256u;

// Shadow, occlusion and reflection of the software GPU path: a walk over the box list.
vec3 softwareTrace(vec3 n, vec3 toSun) {
    float shadow = 1.0;
    float occlusion = 1.0;
    float reflection = 0.0;
    uint count = min(min(rt.boxCount, uint(boxes.length())), kMaxTracedBoxes);
    vec3 origin = vWorldPosition + n * 0.02;
    if ((rt.effects & 1u) != 0u) {
        for (uint b = 0u; b < count; ++b) {
            if (b + 1u == vItemId) continue;
            if (rayBox(origin, toSun, boxes[b], rt.rayDistance) >= 0.0) { shadow = 0.34; break; }
        }
    }
    if ((rt.effects & 4u) != 0u) {
        uint hits = 0u;
        for (uint b = 0u; b < count; ++b) {
            if (b + 1u == vItemId) continue;
            if (rayBox(origin, n, boxes[b], rt.occlusionDistance) >= 0.0) { hits = 1u; break; }
        }
        occlusion = 1.0 - float(hits) * 0.52;
    }
    if ((rt.effects & 2u) != 0u) {
        vec3 v = normalize(vWorldPosition - scene.cameraPosition);
        vec3 r = reflect(v, n);
        float nearest = rt.rayDistance;
        for (uint b = 0u; b < count; ++b) {
            if (b + 1u == vItemId) continue;
            float t = rayBox(origin, r, boxes[b], nearest);
            if (t >= 0.0 && t < nearest) {
                nearest = t;
                reflection = clamp(dot(boxes[b].color.rgb, vec3(0.2126, 0.7152, 0.0722)), 0.0, 1.0);
            }
        }
    }
    return vec3(shadow, occlusion, reflection);
}

vec4 materialAlbedo() {
    vec4 albedo = pc.color * texture(baseTexture, vUv);
    uint flags = uint(pc.material.w + 0.5);
    if ((flags & 1u) != 0u) albedo.rgb *= texture(secondTexture, vUv).rgb;
    if ((flags & 2u) != 0u) albedo.rgb += texture(thirdTexture, vUv).rgb * 0.25;
    return albedo;
}

vec2 motionVector() {
    vec2 current = vCurrentClip.xy / max(abs(vCurrentClip.w), 1e-5);
    vec2 previous = vPreviousClip.xy / max(abs(vPreviousClip.w), 1e-5);
    return (current - previous) * 0.5;
}

// Final colour from the material, the sun, local lights and the ray-traced factors.
vec4 shade(vec3 rtFactors) {
    vec3 n = normalize(vNormal);
    if (!gl_FrontFacing) n = -n;
    vec3 toSun = -pc.lightDir.xyz;
    vec4 albedo = materialAlbedo();
    float roughness = clamp(pc.material.x, 0.04, 1.0);
    float metallic = clamp(pc.material.y, 0.0, 1.0);
    float emissive = clamp(pc.material.z, 0.0, 1.0);

    float diffuse = max(dot(n, toSun), 0.0);
    vec3 viewDir = normalize(scene.cameraPosition - vWorldPosition);
    vec3 halfway = normalize(toSun + viewDir);
    float specular = pow(max(dot(n, halfway), 0.0), mix(64.0, 4.0, roughness)) * (1.0 - roughness) * 0.5;

    vec3 lit = albedo.rgb * (0.28 * rtFactors.y + 0.85 * diffuse * rtFactors.x * (1.0 - 0.5 * metallic));
    lit += vec3(specular) * rtFactors.x * mix(vec3(1.0), albedo.rgb, metallic);
    lit += localLights(n, albedo.rgb);
    lit += albedo.rgb * rtFactors.z * 0.2;
    return vec4(mix(lit, albedo.rgb, emissive), albedo.a);
}
