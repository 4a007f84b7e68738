#pragma once
// Reading a .x file into the model's records. Assimp's X reader writes out of bounds on some
// crafted files (bone weights naming vertices the mesh lacks), so models from books are read
// in a helper process, model3d_parse, which hands the records back as bytes: a crafted model
// can crash the helper, never the reader.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "players/model3d/core/model_scene.h"

namespace model3d {

struct ImportedModel {
    std::vector<Frame> frames;
    std::vector<int> topLevel;
    std::vector<MeshContainer> meshes;  // textures named, not loaded
    std::unique_ptr<Animation> animation;
};

// In this process, through Assimp: only for the helper (and tests of the helper's side).
HResult ImportModel(const std::string& path, ImportedModel& out, std::string& reason);

// The records as bytes and back. Reading checks every count against the bytes left and every
// index against what it names; false with a reason otherwise.
std::vector<uint8_t> SerializeModel(HResult code, const std::string& reason, const ImportedModel& model);
bool DeserializeModel(const uint8_t* data, size_t size, HResult& code, std::string& reason, ImportedModel& model);

// Runs the helper on path and reads its answer, bounded in time and size.
HResult ImportModelInHelper(const std::string& path, ImportedModel& out, std::string& reason);

}  // namespace model3d
