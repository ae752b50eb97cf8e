// The fields of each kind of worker record, in record order: the one list the
// record's writer, its reader and its tests walk, so that a field added here
// is written, read, charged and compared alike. A mesh's name is not in the
// record (the editor knows which file it asked for).
#pragma once

#include <type_traits>

#include "engine/assets/import/MeshAsset.h"
#include "engine/assets/import/SkeletonInspector.h"

namespace halvek {

// Each calls `field` on every recorded field of its record (const or not).
template <typename Mesh, typename Field>
    requires std::is_same_v<std::remove_const_t<Mesh>, MeshAsset>
void forEachRecordField(Mesh& mesh, Field&& field) {
    field(mesh.vertices);
    field(mesh.indices);
    field(mesh.triangleMaterials);
    field(mesh.materialNames);
    field(mesh.bones);
    field(mesh.boundsMin);
    field(mesh.boundsMax);
}

template <typename B, typename Field>
    requires std::is_same_v<std::remove_const_t<B>, Bone>
void forEachRecordField(B& bone, Field&& field) {
    field(bone.name);
    field(bone.parent);
    field(bone.localBind);
    field(bone.inverseBind);
}

template <typename Skeleton, typename Field>
    requires std::is_same_v<std::remove_const_t<Skeleton>, SkeletonInfo>
void forEachRecordField(Skeleton& skeleton, Field&& field) {
    field(skeleton.clipCount);
    field(skeleton.message);
    field(skeleton.bones);
}

template <typename B, typename Field>
    requires std::is_same_v<std::remove_const_t<B>, SkeletonBone>
void forEachRecordField(B& bone, Field&& field) {
    field(bone.name);
    field(bone.parent);
}

} // namespace halvek
