// Fragment shader of the UI pass: vertex colour times the draw command's texture.
#version 450

layout(set = 0, binding = 0) uniform sampler2D uiTexture;

layout(location = 0) in vec4 vColor;
layout(location = 1) in vec2 vUv;

layout(location = 0) out vec4 outColor;

void main() {
    outColor = vColor * texture(uiTexture, vUv);
}
