// Private to the host serial driver: the one retry of an interrupted system call.
#pragma once

#include <cerrno>

namespace wl::hostserial {

// Runs call until it is not interrupted by a signal; returns call's last result, with
// errno as that call left it.
template <class Call>
auto Retrying(Call call) {
    decltype(call()) result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

}  // namespace wl::hostserial
