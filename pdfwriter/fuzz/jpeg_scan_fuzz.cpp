// The JPEG walk reads files the user picks: any bytes must give a status, never a fault, and
// the status must not depend on how the bytes are split into pieces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "pdfwriter/jpeg_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using pdfwriter::JpegScanner;
    JpegScanner whole;
    whole.Feed(data, size);
    JpegScanner pieces;
    const size_t step = size ? 1 + data[0] % 7 : 1;
    for (size_t pos = 0; pos < size; pos += step)
        pieces.Feed(data + pos, pos + step <= size ? step : size - pos);
    if (whole.Finish() != pieces.Finish()) std::abort();
    if (whole.HasFrame() != pieces.HasFrame()) std::abort();
    if (whole.HasFrame() &&
        (whole.Info().width != pieces.Info().width || whole.Info().height != pieces.Info().height))
        std::abort();
    return 0;
}
