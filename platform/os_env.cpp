/*
 * Returns one environment variable's value; a null name or an unset variable gives empty text.
 */
#include <cstdlib>

#include "platform/os.h"

namespace plat {

std::string environmentValue(const char* name) {
    const char* value = name ? std::getenv(name) : nullptr;
    return value ? std::string(value) : std::string();
}

} // namespace plat
