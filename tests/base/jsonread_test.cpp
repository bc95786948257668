/*
 * Pins how the typed JSON readers treat a key that is absent, null, of the right type or of a
 * wrong type. Small texts go through parsed(), and a reader then gets the object, the key "k" and
 * a target with a known start value. The return value tells acceptable from wrong, while the
 * target shows whether anything was written.
 */
#include "base/jsonread.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

namespace {

namespace json = boost::json;

// Text that is no JSON, or whose top level isn't an object, throws here and fails the test before
// a reader runs.
json::object parsed(std::string_view text) {
  json::parse_options opts;
  opts.allow_invalid_utf8 = true;  // as the readers of other devices' records parse
  return json::parse(text, {}, opts).as_object();
}

TEST(JsonRead, MissingAndNullLeaveTheTargetWrongTypesFail) {
  struct Case {
    const char* json;
    bool ok;
    std::string text;  // readString's result, starting from "alt"
  };
  const Case cases[] = {
      {R"({})", true, "alt"},
      {R"({"k":null})", true, "alt"},
      {R"({"k":"neu"})", true, "neu"},
      {R"({"k":"Gr\u00fc\u00dfe"})", true, "Grüße"},
      {"{\"k\":\"a\xff"
       "b\"}",
       true,
       "a\xEF\xBF\xBD"
       "b"},  // an invalid byte becomes U+FFFD
      {R"({"k":1})", false, "alt"},
      {R"({"k":true})", false, "alt"},
      {R"({"k":{}})", false, "alt"},
  };
  for (const auto& c : cases) {
    std::string out = "alt";
    EXPECT_EQ(base::readString(parsed(c.json), "k", out), c.ok) << c.json;
    EXPECT_EQ(out, c.text) << c.json;
  }
}

TEST(JsonRead, NumbersBoolsAndObjects) {
  struct Case {
    const char* json;
    bool intOK, boolOK, objectOK;
  };
  // Null passes for the three types. Integers must fit int64_t: 9223372036854775808 is one above
  // the maximum, and 1e3 is refused although its value is whole.
  const Case cases[] = {
      {R"({"k":42})", true, false, false},
      {R"({"k":-9223372036854775808})", true, false, false},
      {R"({"k":9223372036854775808})", false, false, false},  // beyond 64 signed bits
      {R"({"k":1.5})", false, false, false},
      {R"({"k":1e3})", false, false, false},
      {R"({"k":false})", false, true, false},
      {R"({"k":{"a":1}})", false, false, true},
      {R"({"k":null})", true, true, true},
      {R"({"k":"1"})", false, false, false},
  };
  for (const auto& c : cases) {
    // The object needs a name here because readObject hands out a pointer into it; a temporary
    // would be gone by the next statement.
    const json::object o = parsed(c.json);
    int64_t n = 7;
    bool b = true;
    const json::object* obj = &o;
    EXPECT_EQ(base::readInt64(o, "k", n), c.intOK) << c.json;
    EXPECT_EQ(base::readBool(o, "k", b), c.boolOK) << c.json;
    EXPECT_EQ(base::readObject(o, "k", obj), c.objectOK) << c.json;
    EXPECT_EQ(base::field(o, "k") == nullptr, std::string_view(c.json).find("null") != std::string_view::npos)
        << c.json;
  }
  int64_t n = 0;
  ASSERT_TRUE(base::readInt64(parsed(R"({"k":-5})"), "k", n));
  EXPECT_EQ(n, -5);
  const json::object o = parsed(R"({"k":{"a":1}})");
  // Starting from null proves that readObject set the pointer.
  const json::object* obj = nullptr;
  ASSERT_TRUE(base::readObject(o, "k", obj));
  ASSERT_NE(obj, nullptr);
  EXPECT_TRUE(obj->contains("a"));
}

}  // namespace
