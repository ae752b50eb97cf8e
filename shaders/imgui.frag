// Fragment shader of the UI pass: vertex colour times the draw command's
// texture. Drawn through a UNORM view of an sRGB image, the texel (which the
// sampler decoded to linear) is encoded back to sRGB, the encoding of the UI's
// own colours, so both blend as the values they are.
#version 450

layout(set = 0, binding = 0) uniform sampler2D uiTexture;

layout(push_constant) uniform UiConstants {
    vec2 scale;
    vec2 translate;
    float linearColors;
    float encodeTexels;  // 1 on a UNORM view of an sRGB image
} ui;

layout(location = 0) in vec4 vColor;
layout(location = 1) in vec2 vUv;

layout(location = 0) out vec4 outColor;

vec3 linearToSrgb(vec3 c) {
    c = clamp(c, 0.0, 1.0);
    return mix(c * 12.92, 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, step(vec3(0.0031308), c));
}

void main() {
    vec4 texel = texture(uiTexture, vUv);
    if (ui.encodeTexels > 0.5) texel.rgb = linearToSrgb(texel.rgb);
    outColor = vColor * texel;
}
