// Vertex shader of the UI pass: Dear ImGui vertices in display coordinates,
// their colours taken from sRGB to linear only when the target is viewed as
// sRGB (a swapchain without a UNORM view for the UI).
#version 450

layout(location = 0) in vec2 inPosition;
layout(location = 1) in vec2 inUv;
layout(location = 2) in vec4 inColor;

layout(push_constant) uniform UiConstants {
    vec2 scale;
    vec2 translate;
    float linearColors;  // 1 on a target viewed as sRGB
    float encodeTexels;
} ui;

layout(location = 0) out vec4 vColor;
layout(location = 1) out vec2 vUv;

vec3 srgbToLinear(vec3 c) {
    return mix(c / 12.92, pow((c + 0.055) / 1.055, vec3(2.4)), step(vec3(0.04045), c));
}

void main() {
    vColor = inColor;
    if (ui.linearColors > 0.5) vColor.rgb = srgbToLinear(inColor.rgb);
    vUv = inUv;
    gl_Position = vec4(inPosition * ui.scale + ui.translate, 0.0, 1.0);
}
