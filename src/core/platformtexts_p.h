#pragma once

#include "platformtexts.h"

#include <cstddef>
#include <span>

namespace PlatformTexts {

struct Row {
    Id id;
    const char16_t *chinese;
    const char16_t *english;
};

/// The table of the platform this build runs on.
std::span<const Row> rows();

/// True when `table` has exactly one row for every text.
template <std::size_t N>
constexpr bool hasEveryTextOnce(const Row (&table)[N])
{
    for (int id = 0; id < int(Id::count); ++id) {
        int found = 0;
        for (const Row &row : table)
            found += int(row.id) == id;
        if (found != 1)
            return false;
    }
    return N == std::size_t(Id::count);
}

} // namespace PlatformTexts
