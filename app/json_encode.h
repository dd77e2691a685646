#pragma once
// EncodeSortedJSON: compact JSON as query answers carry it. Object members in ascending key
// order; "<", ">" and "&" inside strings as \u003c, \u003e, \u0026 (so the text is safe to embed
// in HTML); a floating-point number in the shortest form that reads back to the same value,
// plain between 1e-6 and 1e21 and in exponent form (1e+21, 1e-7) outside. Integers are written
// exactly.

#include <string>

#include <nlohmann/json.hpp>

namespace orvane::app {

std::string EncodeSortedJSON(const nlohmann::json& value);
// FloatText is one double in that form.
std::string FloatText(double v);

}  // namespace orvane::app
