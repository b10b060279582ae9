/*
 * Hands the text to parse_json_text; ADD_FAILURE is nonfatal, so after a fault the calling test
 * runs on with null.
 */
#include "support/json_literal.h"

#include <gtest/gtest.h>

#include "model/json_text.h"

namespace tarnsight::testing {

nlohmann::json json_literal(std::string_view text) {
  auto doc = parse_json_text(text);
  if (!doc) {
    ADD_FAILURE() << "bad JSON literal: " << doc.error().text() << "\n" << text;
    return nullptr;
  }
  return std::move(doc->value);
}

}  // namespace tarnsight::testing
