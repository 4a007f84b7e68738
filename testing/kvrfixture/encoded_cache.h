#pragma once
// Pages made by DjVuLibre's encoders, kept between the test programs of one build tree: the
// encoders are most of what making a fixture book costs, and the window tests make the same
// books again and again. The folder is $QUORVANE_FIXTURE_CACHE; without it, or when it cannot
// be read or written, every page is encoded anew.

#include <functional>
#include <string>
#include <vector>

#include "testing/kvrfixture/byte_sink.h"

namespace kvrfixture {

// What `encode` returns. `recipe` (the encoders and their arguments) and `inputs` (every byte
// the encoders read) are all the result depends on; a result made before from the same recipe
// and inputs is read back instead of encoding again.
Bytes Encoded(const std::vector<std::string>& recipe, const std::vector<const Bytes*>& inputs,
              const std::function<Bytes()>& encode);

}  // namespace kvrfixture
