// Linux: the hand-over listener binds even while connections of an earlier copy wait out
// TIME_WAIT on its port; a port that another program listens on stays refused.
#include <boost/asio/ip/tcp.hpp>

#include "instance.h"

void prepareInstanceListener(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
  acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
}
