// Material fragment shader for the hardware ray-query path: sun shadows are
// traced against the top-level acceleration structure of the frame's boxes.
#version 460
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_ray_query : require

#include "bootstrap_common.glsl"
#include "bootstrap_fragment_common.glsl"

layout(set = 1, binding = 7) uniform accelerationStructureEXT topLevel;

float traceShadow(vec3 origin, vec3 direction) {
    rayQueryEXT query;
    rayQueryInitializeEXT(query, topLevel, gl_RayFlagsTerminateOnFirstHitEXT, 0xFF,
                          origin, 0.001, direction, rt.rayDistance);
    while (rayQueryProceedEXT(query)) {
        if (rayQueryGetIntersectionTypeEXT(query, false) == gl_RayQueryCandidateIntersectionAABBEXT) {
            uint primitive = rayQueryGetIntersectionPrimitiveIndexEXT(query, false);
            if (primitive + 1u == vItemId || primitive >= uint(boxes.length())) continue;
            float t = rayBox(origin, direction, boxes[primitive], rt.rayDistance);
            if (t >= 0.0) rayQueryGenerateIntersectionEXT(query, t);
        }
    }
    return rayQueryGetIntersectionTypeEXT(query, true) != gl_RayQueryCommittedIntersectionNoneEXT ? 0.34 : 1.0;
}

void main() {
    vec3 n = normalize(vNormal);
    if (!gl_FrontFacing) n = -n;
    vec3 factors = vec3(1.0, 1.0, 0.0);
    if (rt.path == 3u) {
        if ((rt.effects & 1u) != 0u) factors.x = traceShadow(vWorldPosition + n * 0.02, -pc.lightDir.xyz);
    } else if (rt.path == 1u) {
        factors = softwareTrace(n, -pc.lightDir.xyz);
    } else if (rt.path == 2u) {
        factors = vRtFactors;
    }
    outColor = shade(factors);
    outMotion = motionVector();
}
