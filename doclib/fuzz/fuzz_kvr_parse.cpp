// Any bytes as a container: the parser must refuse or accept them without reading out of
// bounds or sizing a buffer from an unchecked field.
#include <cstddef>
#include <cstdint>

#include "doclib/kvr_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    doclib::MemorySource source(data, size);
    tagLBF lbf;
    doclib::ParseError error;
    doclib::ParseContainer(source, lbf, error);

    // The annotation block alone, as saves and opens read it.
    doclib::AreaReader block(source, 0, static_cast<int64_t>(size));
    tagAnnotations annotations;
    doclib::ParseAnnotationBlock(block, annotations);
    return 0;
}
