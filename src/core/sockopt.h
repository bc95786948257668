#pragma once
// The options every TCP connection of the node gets, in both directions.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>

namespace core {

// Keep-alive probes after 30 s of silence, so that a peer that vanished without a word
// is noticed; sent data unacknowledged for userTimeout ends the connection (a link
// that died while data was on its way, where keep-alive never starts); no Nagle delay.
void tuneConnection(boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds userTimeout);

// Options an opened socket gets before it binds its port. Linux reuses a listener's
// address, so that a restarted copy listens at once while connections of the old one
// wait out TIME_WAIT (a port that another program listens on stays refused). Windows
// wants exclusive use instead: there address reuse would let a second program bind
// the same port and take part of the traffic (sockopt_linux.cpp, sockopt_windows.cpp).
void prepareListener(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec);
void prepareListener(boost::asio::ip::udp::socket& socket, boost::system::error_code& ec);

// A read waiting on socket wakes only once bytes have come (Linux; nothing on Windows,
// whose sockets do not take the option). Gives whether the system took it.
bool setReceiveLowWater(boost::asio::ip::tcp::socket& socket, int bytes);

// Descriptors the process may hold at once (Linux: the soft limit; Windows has no
// small limit on handles and gets a fixed figure).
int descriptorLimit();
// Raises the soft descriptor limit to the hard one, where there is such a pair.
void raiseDescriptorLimit();

}  // namespace core
