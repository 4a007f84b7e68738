#pragma once
// Reading a .x file into the model's records. Assimp's X reader writes out of bounds on some
// crafted files (bone weights naming vertices the mesh lacks), so models from books are read
// in a helper process, model3d_parse, which hands the records back as bytes: a crafted model
// can crash the helper, never the reader.
//
// The helper is started once and kept: for each model it forks a fresh child, which reads the
// file and writes the records into a memory file the reader passed along, then exits. The
// helper answers with the child's wait status; the reader checks the records before use.
#include <sys/types.h>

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
// What the helper does with a model file's bytes: reads them through Assimp with every
// allocation bounded by the bytes' size (a count in the file asking for more is refused).
HResult ImportModelBytes(const uint8_t* data, size_t size, ImportedModel& out, std::string& reason);

// A model is read only from a regular file: anything else (a FIFO, a device, a folder) is
// refused at once with a reason; a file that cannot be looked at is kNotFound.
HResult CheckModelFile(const std::string& path, std::string& reason);
// The largest single allocation allowed while reading a model of `size` bytes.
size_t AllocationBoundFor(size_t size);

// The records as bytes and back. Reading checks every count against the bytes left and every
// index against what it names; false with a reason otherwise.
std::vector<uint8_t> SerializeModel(HResult code, const std::string& reason, const ImportedModel& model);
// Straight into a file (the helper's answer), sized to fit: 0, or the error that stopped it.
int SerializeModelToFile(int fd, HResult code, const std::string& reason, const ImportedModel& model);
bool DeserializeModel(const uint8_t* data, size_t size, HResult& code, std::string& reason, ImportedModel& model);

// Has the helper read path and reads its answer, bounded in time and size.
HResult ImportModelInHelper(const std::string& path, ImportedModel& out, std::string& reason);

// The helper's side: serves requests on socket until the reader closes it; the exit code.
int ServeModelRequests(int socket);

// Between the two sides: the largest answer, the longest request (a path), how a child that
// could not write its answer exits, and receiving one request (the path into buffer, the
// answer file into answer, -1 when none came): the path's length, 0 at the end, -1 on error.
constexpr size_t kMaxAnswerBytes = size_t {1} << 30;
constexpr uint64_t kMaxModelFileBytes = uint64_t {1} << 30;
constexpr size_t kMaxRequestBytes = 65536;
constexpr int kHelperExitFailed = 70;
constexpr int kHelperExitTooLarge = 71;
ssize_t ReceiveRequest(int socket, char* buffer, size_t size, int& answer);
// Sends one request: the path, with the answer file alongside; false when it did not go.
bool SendRequest(int socket, const char* path, size_t size, int answer);

// Faults in the whole pages inside [data, data + bytes) for writing, in one call; false where
// the kernel cannot.
bool MakeResident(void* data, size_t bytes);

// The helper's process id while it runs, else -1 (for tests).
int ModelHelperPid();

}  // namespace model3d
