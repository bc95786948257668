#pragma once
// The options every TCP connection of the node gets, in both directions.

#include <boost/asio/ip/tcp.hpp>

namespace core {

// Keep-alive probes after 30 s of silence, so that a peer that vanished without a word
// is noticed, and no Nagle delay.
void tuneConnection(boost::asio::ip::tcp::socket& socket);

}  // namespace core
