// The 3D model core against its references, measured in one run:
// - loading a generated 50,000-vertex skinned .x model (helper process, records, tree, sphere)
//   beside Assimp's bare import of the same file in this process, the first load (which starts
//   the helper) and the best of five after it;
// - the first load beside its floor: the same bare import in a fresh process of its own
//   (started, read, ended), which is what reading a model outside the reader costs at least;
//   both the best of five, the loads that start the helper being the first and four after
//   the helper was ended;
// - skinning one frame of it on the CPU beside one matrix transform of its vertices.
#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "players/model3d/core/arcball_camera.h"
#include "players/model3d/core/model_import.h"
#include "players/model3d/core/model_scene.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// A strip of quads along x, 2 vertices a column; every vertex on two bones.
void WriteModel(const std::string& path, int vertices) {
    const int columns = vertices / 2;
    std::ofstream out(path);
    out.setf(std::ios::fixed);
    out.precision(3);
    out << "xof 0303txt 0032\nFrame Bone1 {\n Frame Bone2 {\n  FrameTransformMatrix { 1.0,0.0,0.0,0.0, 0.0,1.0,0.0,0.0, "
           "0.0,0.0,1.0,0.0, 0.0,0.5,0.0,1.0;; }\n }\n}\nFrame Skin {\nMesh Strip {\n"
        << columns * 2 << ";\n";
    for (int c = 0; c < columns; ++c)
        for (int r = 0; r < 2; ++r)
            out << c * 0.01 << ";" << static_cast<double>(r) << ";0.0;" << (c + 1 == columns && r == 1 ? ";\n" : ",\n");
    const int quads = columns - 1;
    out << quads * 2 << ";\n";
    for (int q = 0; q < quads; ++q) {
        const int a = q * 2;
        out << "3;" << a << "," << a + 2 << "," << a + 1 << ";,\n3;" << a + 1 << "," << a + 2 << "," << a + 3
            << (q + 1 == quads ? ";;\n" : ";,\n");
    }
    out << " XSkinMeshHeader { 2; 2; 2; }\n";
    for (const char* bone : {"Bone1", "Bone2"}) {
        out << " SkinWeights { \"" << bone << "\"; " << columns * 2 << ";\n";
        for (int v = 0; v < columns * 2; ++v) out << v << (v + 1 == columns * 2 ? ";\n" : ",\n");
        for (int v = 0; v < columns * 2; ++v) out << "0.5" << (v + 1 == columns * 2 ? ";\n" : ",\n");
        out << " 1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0;; }\n";
    }
    out << "}\n}\n";
}

// Starts this program again to read `path` through Assimp alone and waits for it to end; false
// when it did not start or did not read the model.
bool ImportInFreshProcess(const std::string& path) {
    const char* argv[] = {"bench_model3d", "--bare-import", path.c_str(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, const_cast<char**>(argv), environ) != 0 || pid <= 0)
        return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Ends the model reader's helper (this program's child), so the next load starts it again, and
// waits until it has ended (the load reaps it); false when there is none.
bool EndHelper() {
    const int pid = model3d::ModelHelperPid();
    if (pid <= 0 || kill(pid, SIGKILL) != 0) return false;
    for (int i = 0; i < 2000; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t close = text.rfind(')');
        if (close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z') return true;
        usleep(1000);
    }
    return false;
}

template <class F>
double Best(int runs, F f) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        f();
        best = std::min(best, Ms(start));
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--bare-import") {
        // The floor's process: the import and nothing else, ended as the model reader's are.
        Assimp::Importer importer;
        _exit(importer.ReadFile(argv[2], 0) ? 0 : 1);
    }
    const std::string folder = std::filesystem::temp_directory_path() / ("bench-model3d-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    WriteModel(folder + "/strip.x", 50000);

    model3d::ModelScene scene;
    scene.SetModelFile("strip.x", folder);
    bool ok = true;
    // The first load also starts the model reader; later ones find it running.
    const double first = Best(1, [&] { ok = scene.Load() == model3d::kOk; });
    const double load = Best(5, [&] { ok = ok && scene.Load() == model3d::kOk; });
    const double bare = Best(5, [&] {
        Assimp::Importer importer;
        ok = ok && importer.ReadFile(folder + "/strip.x", 0) != nullptr;
    });
    const double isolated = Best(5, [&] { ok = ok && ImportInFreshProcess(folder + "/strip.x"); });
    double cold = first;
    for (int i = 0; i < 4 && ok; ++i) {
        ok = EndHelper();
        cold = std::min(cold, Best(1, [&] { ok = ok && scene.Load() == model3d::kOk; }));
    }
    if (!ok || scene.Meshes().empty()) {
        std::fprintf(stderr, "bench_model3d: the model did not load\n");
        return 1;
    }

    model3d::CArcBallCamera camera;
    scene.AdvanceFrame(0.0, camera);
    const model3d::MeshContainer& mesh = scene.Meshes().front();
    std::vector<model3d::Vec3> positions, normals, moved(mesh.positions.size());
    const double skin = Best(20, [&] { scene.SkinMesh(mesh, positions, normals); });
    const model3d::Mat4 world = scene.World();
    const double transform = Best(20, [&] {
        for (size_t i = 0; i < mesh.positions.size(); ++i) moved[i] = world.TransformPoint(mesh.positions[i]);
    });
    std::filesystem::remove_all(folder);

    std::printf("BENCH model3d_load_50k_skinned_first %.1f ms ref=%.1f ratio=%.2f\n", first, bare, first / bare);
    // The floor Assimp in this process does not pay: a process of its own to read the model in.
    std::printf("BENCH model3d_load_50k_skinned_first_isolated %.1f ms ref=%.1f ratio=%.2f\n", cold, isolated,
                cold / isolated);
    std::printf("# ref of the _isolated line: Assimp's bare import of the same file in a fresh process of its own, "
                "this program started again with the helper's libraries and waited for (the floor of reading "
                "models outside the reader, so a crafted model can never crash it); its value: the best of five "
                "loads that start the helper\n");
    std::printf("BENCH model3d_load_50k_skinned %.1f ms ref=%.1f ratio=%.2f\n", load, bare, load / bare);
    std::printf("BENCH model3d_skin_50k %.3f ms ref=%.3f ratio=%.2f\n", skin, transform, skin / transform);
    return 0;
}
