// Compact JSON text from Boost.JSON values, with the number and string forms the page, the
// account service and the Realtime API see: shortest round-trip doubles ("0.35", "1.0", "1e21"),
// minimal string escapes, and optionally every object's keys sorted.
#pragma once

#include <boost/json/fwd.hpp>
#include <string>

namespace parlune::json {

// No white space between tokens; object members in their insertion order. Strings are written
// byte for byte apart from the escapes (quote, backslash, U+0000..U+001F), so they must hold UTF-8.
std::string write(const boost::json::value& value);

// As write, with the members of every object, at every depth, in ascending order of their keys'
// UTF-8 bytes.
std::string write_sorted(const boost::json::value& value);

// The shortest text that reads back as `number`: plain digits with a ".0" for whole numbers up
// to 16 digits ("2.0", "1000000000000000.0"), "0.0001" down to four leading zeros, otherwise an
// exponent ("1e16", "1.5e-7"). Non-finite numbers write "null".
std::string write_number(double number);

// The double with the float's shortest decimal form (0.1f gives 0.1, not 0.10000000149011612),
// for 32-bit values such as audio levels that go into a boost::json::value.
double from_f32(float number);

}  // namespace parlune::json
