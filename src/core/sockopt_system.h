#pragma once
// Socket options Asio has no portable option for; one file per system
// (sockopt_linux.cpp, sockopt_windows.cpp).

#include <cstdint>

namespace core {

// The first keep-alive probe after `seconds` of silence and then one every `seconds`
// (the systems' default waits two hours). socket is the native handle; false when the
// system refused.
bool setKeepAliveTiming(std::uintptr_t socket, int seconds);

}  // namespace core
