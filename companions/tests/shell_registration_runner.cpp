// Runs the desktop registration on its own, for the tests of an installed tree:
//   record <install folder>   writes the reader's install record (data folder: the product's)
//   register                  the reader's file types, uninstall entry and shortcuts
#include <cstdio>
#include <string>

#include "companions/common/install_record.h"
#include "companions/common/shell_registration.h"

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "record" && argc == 3)
        return WriteInstallRecord(Product::Reader, argv[2], ProductDataFolder(Product::Reader)) ? 0 : 1;
    if (command == "register") {
        RegisterShellEntries();
        CreateReaderShortcuts();
        return 0;
    }
    std::fprintf(stderr, "usage: %s record <install folder> | register\n", argv[0]);
    return 2;
}
