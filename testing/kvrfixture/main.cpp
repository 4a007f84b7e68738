// kvrfixture: writes sample books and the named test variants to files.

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "testing/kvrfixture/variants.h"
#include "testing/kvrfixture/writer.h"

namespace {

// Returns 2, the exit code for a wrong command line, so that main can return the call directly;
// failures while making or writing a book give 1.
int Usage() {
    std::cerr << "usage: kvrfixture sample OUT.kvr [--pages N] [--no-covers]   (a book of text to read)\n"
                 "       kvrfixture shapes OUT.kvr [--pages N] [--no-covers]   (pages of digits and shapes)\n"
                 "       kvrfixture variant NAME OUT.kvr\n"
                 "       kvrfixture list\n"
                 "       kvrfixture all FOLDER   (the sample, the shapes book, the small book and every\n"
                 "                                variant)\n";
    return 2;
}

bool Save(const std::string& path, const kvrfixture::Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the rest of the data, so the test below also sees errors that come up only
    // then, such as a full disk.
    out.close();
    if (!out) {
        std::cerr << "kvrfixture: cannot write " << path << ": " << std::strerror(errno) << "\n";
        return false;
    }
    return true;
}

}  // namespace

// Each command checks its argument count together with its name, so a known command with the wrong
// count ends in Usage as well. Exceptions from building a book, for instance when an encoder is
// missing, are printed and give 1.
int main(int argc, char** argv) {
    try {
        const std::string cmd = argc > 1 ? argv[1] : "";
        if (cmd == "list" && argc == 2) {
            for (const auto& v : kvrfixture::Variants())
                std::cout << v.name << '\t' << (v.broken ? "broken" : "edge") << '\t'
                          << (v.opens ? "opens" : "refused") << '\t' << v.description << '\n';
            return 0;
        }
        if ((cmd == "sample" || cmd == "shapes") && argc >= 3) {
            int pages = 6;
            bool covers = true;
            // argv[2] is the output path, so options start at 3. They may come in either order,
            // and a repeated --pages takes the last value.
            for (int i = 3; i < argc; ++i) {
                if (std::strcmp(argv[i], "--no-covers") == 0) {
                    covers = false;
                    continue;
                }
                // Anything but --pages is refused here, and so is --pages as the last word, which
                // keeps the ++i below inside argv.
                if (std::strcmp(argv[i], "--pages") != 0 || i + 1 >= argc) return Usage();
                char* end = nullptr;
                long n = std::strtol(argv[++i], &end, 10);
                // *end refuses trailing text such as "12x". An empty argument parses as 0 and a
                // number too large for long is clamped, so the range test catches both.
                if (!end || *end || n < 1 || n > 999) {
                    std::cerr << "kvrfixture: --pages takes 1 to 999\n";
                    return 2;
                }
                pages = static_cast<int>(n);
            }
            kvrfixture::Book book =
                cmd == "sample" ? kvrfixture::PrintedSampleBook(pages) : kvrfixture::SampleBook(pages);
            if (!covers) {
                // A book without cover pages of its own: the reader shows its stand-ins.
                book.cover_flag = false;
                for (auto& cover : book.covers) cover.clear();
            }
            return Save(argv[2], kvrfixture::WriteKvr(book)) ? 0 : 1;
        }
        if (cmd == "all" && argc == 3) {
            const std::string folder = argv[2];
            // The && stops at the first failed save, so later books are not even built. Save does
            // not create folders, so FOLDER must exist.
            bool ok = Save(folder + "/sample.kvr", kvrfixture::WriteKvr(kvrfixture::PrintedSampleBook(3))) &&
                      Save(folder + "/shapes.kvr", kvrfixture::WriteKvr(kvrfixture::SampleBook(3))) &&
                      Save(folder + "/small.kvr", kvrfixture::WriteKvr(kvrfixture::SmallBook()));
            // Once ok is false the rest of the loop neither makes nor writes a variant.
            for (const auto& v : kvrfixture::Variants()) ok = ok && Save(folder + "/" + v.name + ".kvr", v.make());
            return ok ? 0 : 1;
        }
        if (cmd == "variant" && argc == 4) {
            // An unknown name comes back as null and counts as a usage error, hence 2.
            const kvrfixture::Variant* v = kvrfixture::FindVariant(argv[2]);
            if (!v) {
                std::cerr << "kvrfixture: no variant named " << argv[2]
                          << " (see kvrfixture list)\n";
                return 2;
            }
            return Save(argv[3], v->make()) ? 0 : 1;
        }
        return Usage();
    } catch (const std::exception& e) {
        std::cerr << "kvrfixture: " << e.what() << "\n";
        return 1;
    }
}
