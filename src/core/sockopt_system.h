#pragma once
// Socket options Asio has no portable option for; one file per system
// (sockopt_linux.cpp, sockopt_windows.cpp).

#include <chrono>
#include <cstdint>

namespace core {

// The first keep-alive probe after `seconds` of silence and then one every `seconds`
// (the systems' default waits two hours). socket is the native handle; false when the
// system refused.
bool setKeepAliveTiming(std::uintptr_t socket, int seconds);

// Sent data that stays unacknowledged for limit ends the connection with a time-out
// (the systems' default retransmits for a quarter of an hour). false when refused.
bool setUserTimeout(std::uintptr_t socket, std::chrono::milliseconds limit);

}  // namespace core
