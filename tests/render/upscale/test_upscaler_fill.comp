// The test upscaler's whole "upscale": fill the output image with one colour.
#version 450
layout(local_size_x = 8, local_size_y = 8) in;
layout(binding = 0, OUTPUT_FORMAT) uniform writeonly image2D outputImage;
layout(push_constant) uniform Fill { vec4 colour; ivec2 size; } fill;
void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= fill.size.x || p.y >= fill.size.y) return;
    imageStore(outputImage, p, fill.colour);
}
