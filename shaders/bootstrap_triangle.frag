// Material fragment shader: sun, clustered local lights, and ray-traced
// shadow, occlusion and reflection from the software paths.
#version 450
#extension GL_GOOGLE_include_directive : require

#include "bootstrap_common.glsl"
#include "bootstrap_fragment_common.glsl"

void main() {
    vec3 factors = vec3(1.0, 1.0, 0.0);
    if (rt.path == 1u) {
        vec3 n = normalize(vNormal);
        if (!gl_FrontFacing) n = -n;
        factors = softwareTrace(n, -pc.lightDir.xyz);
    } else if (rt.path == 2u) {
        factors = vRtFactors;
    }
    outColor = shade(factors);
    outMotion = motionVector();
}
