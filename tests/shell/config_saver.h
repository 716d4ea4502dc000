// What the configuration-saving helper writes, shared with the test that checks it.
#pragma once

#include <cstddef>

namespace configtest {

// Length of the padding saved with counter n: from 20 to about 200 kB, different each save, so
// that saves take a while and no two neighbours have the same length.
inline std::size_t expected_pad(long long n) {
    return 20'000 + static_cast<std::size_t>(n * 7919 % 180'000);
}

}  // namespace configtest
