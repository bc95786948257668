// Boost.JSON and Boost.URL compiled into the Windows program from their headers (no
// cross-built Boost libraries exist).
#include <boost/json/src.hpp>
#include <boost/url/src.hpp>
