/*
 * Keeps encoder results in a folder shared between programs, under names derived from what went
 * into them. Encoded hashes the recipe and inputs with Digest, returns the stored file if there is
 * one, and otherwise calls encode and stores what it made. The folder is only a shortcut: if it is
 * unusable or a write fails, the caller still gets the encoded bytes. Exceptions from encode pass
 * through before anything is written.
 */
#include "testing/kvrfixture/encoded_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

namespace kvrfixture {
namespace {

// Two 64-bit FNV-1a sums from different starts: 128 bits name a result.
struct Digest {
    uint64_t a = 0xcbf29ce484222325ull, b = 0x84222325cbf29ce4ull;
    void Add(const uint8_t* data, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            a = (a ^ data[i]) * 0x100000001b3ull;
            b = (b ^ data[i]) * 0x100000001b3ull;
        }
    }
    void AddSize(uint64_t size) {
        // Bytes are taken by shifting, lowest first, so the name does not depend on the machine's
        // byte order.
        uint8_t bytes[8];
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(size >> (8 * i));
        Add(bytes, sizeof bytes);
    }
    std::string Name() const {
        char text[40];
        // Zero padding gives 32 digits every time, which fits the buffer with its terminator.
        std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(a),
                      static_cast<unsigned long long>(b));
        return text;
    }
};

std::string Folder() {
    const char* dir = std::getenv("QUORVANE_FIXTURE_CACHE");
    if (!dir || !*dir) return {};
    ::mkdir(dir, 0700);
    // mkdir's result is not looked at, since the folder usually exists already; these checks
    // decide whether it can be used.
    struct stat st {};
    return ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode) && ::access(dir, R_OK | W_OK | X_OK) == 0 ? dir : "";
}

}  // namespace

Bytes Encoded(const std::vector<std::string>& recipe, const std::vector<const Bytes*>& inputs,
              const std::function<Bytes()>& encode) {
    const std::string folder = Folder();
    if (folder.empty()) return encode();
    Digest d;
    d.AddSize(recipe.size());
    for (const std::string& word : recipe) {
        // Lengths go in before contents, so the words "ab", "c" and "a", "bc" do not feed the same
        // bytes to the sums.
        d.AddSize(word.size());
        d.Add(reinterpret_cast<const uint8_t*>(word.data()), word.size());
    }
    d.AddSize(inputs.size());
    for (const Bytes* input : inputs) {
        d.AddSize(input->size());
        d.Add(input->data(), input->size());
    }
    const std::string path = folder + "/" + d.Name() + ".djvu";
    {
        std::ifstream in(path, std::ios::binary);
        Bytes kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A file that does not exist reads as empty and falls through to encoding, as does one
        // under 16 bytes.
        if (kept.size() >= 16) return kept;
    }
    Bytes made = encode();
    // Written whole under a name of its own, then renamed: a reader never sees half a page.
    std::random_device random;
    const std::string temp = path + "." + std::to_string(::getpid()) + "-" + std::to_string(random()) + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(made.data()), static_cast<std::streamsize>(made.size()));
        // Closing first brings out write errors that only show on flushing. The temporary file is
        // in the same folder, so rename replaces the target in one step.
        out.close();
        if (!out || std::rename(temp.c_str(), path.c_str()) != 0) std::remove(temp.c_str());
    }
    return made;
}

}  // namespace kvrfixture
