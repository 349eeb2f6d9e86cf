// The host's test seams that may only lower a setting, read from the environment.
#pragma once

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <type_traits>

namespace vardo::imagecapture {

// A number in the environment variable `name` below `value` takes its place (0 only where
// `zeroTaken`); true when it did. A word that is not wholly a number changes nothing.
template <class T>
bool LowerFromEnvironment(const char* name, T& value, bool zeroTaken = false)
{
    const char* env = getenv(name);
    // strtoull takes a minus sign and wraps it round: a count begins with a digit.
    if (!env || (!std::is_floating_point_v<T> && !isdigit(static_cast<unsigned char>(*env))))
        return false;
    char* end = nullptr;
    errno = 0;
    const T given = std::is_floating_point_v<T> ? T(strtod(env, &end)) : T(strtoull(env, &end, 10));
    if (errno != 0 || end == env || *end != '\0')
        return false;
    if ((given > 0 || (zeroTaken && given == 0)) && given < value) {
        value = given;
        return true;
    }
    return false;
}

} // namespace vardo::imagecapture
