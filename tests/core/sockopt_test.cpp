/*
 * Reads socket options back from real loopback sockets to see what the tuning functions set. One
 * test tunes one end of a TCP connection and compares it with the other; the second prepares
 * listeners before binding them.
 */
#include "core/sockopt.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>

namespace asio = boost::asio;
using asio::ip::tcp;

TEST(SockOpt, TunedConnectionProbesAndSendsAtOnce) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket client(io);
  // The system completes the connection from the listen queue, so connect returns before accept is
  // called and one thread is enough.
  client.connect(acceptor.local_endpoint());
  tcp::socket server = acceptor.accept();

  core::tuneConnection(client, std::chrono::milliseconds(75000));
  struct Case {
    const char* name;
    int level;
    int option;
    int want;
  };
  // The keepalive times are in seconds, TCP_USER_TIMEOUT is in milliseconds: the 75000 passed in
  // comes back unchanged.
  for (const Case& c :
       {Case{"SO_KEEPALIVE", SOL_SOCKET, SO_KEEPALIVE, 1}, Case{"TCP_KEEPIDLE", IPPROTO_TCP, TCP_KEEPIDLE, 30},
        Case{"TCP_KEEPINTVL", IPPROTO_TCP, TCP_KEEPINTVL, 30}, Case{"TCP_NODELAY", IPPROTO_TCP, TCP_NODELAY, 1},
        Case{"TCP_USER_TIMEOUT", IPPROTO_TCP, TCP_USER_TIMEOUT, 75000}}) {
    int value = -1;
    socklen_t len = sizeof value;
    ASSERT_EQ(::getsockopt(client.native_handle(), c.level, c.option, &value, &len), 0) << c.name;
    EXPECT_EQ(value, c.want) << c.name;
    // The untuned end shows the test can tell the difference.
    int other = -1;
    // getsockopt overwrites the length, so it is set again before the second call.
    len = sizeof other;
    ASSERT_EQ(::getsockopt(server.native_handle(), c.level, c.option, &other, &len), 0) << c.name;
    EXPECT_NE(other, value) << c.name;
  }
}

// A listener may take its port again while connections of a closed one wait out
// TIME_WAIT; the discovery port keeps refusing a second binder.
TEST(SockOpt, ListenersReuseTheirAddressOnLinux) {
  asio::io_context io;
  tcp::acceptor acceptor(io);
  acceptor.open(tcp::v4());
  boost::system::error_code ec;
  core::prepareListener(acceptor, ec);
  ASSERT_FALSE(ec) << ec.message();
  tcp::acceptor::reuse_address reuse;
  acceptor.get_option(reuse);
  EXPECT_TRUE(reuse.value());

  asio::ip::udp::socket first(io, asio::ip::udp::v4()), second(io, asio::ip::udp::v4());
  core::prepareListener(first, ec);
  ASSERT_FALSE(ec) << ec.message();
  first.bind(asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
  core::prepareListener(second, ec);
  ASSERT_FALSE(ec) << ec.message();
  // On Linux two UDP sockets that both reuse addresses could share a port, so this bind fails only
  // if prepareListener leaves that option off for UDP.
  second.bind(first.local_endpoint(), ec);
  EXPECT_EQ(ec, asio::error::address_in_use);
}
