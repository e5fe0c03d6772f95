#include "core/settings_json.h"

#include <cctype>

namespace pnd {

std::string snakeCaseOf(const char* camel) {
  std::string out;
  for (const char* p = camel; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (std::isupper(c)) {
      out += '_';
      out += static_cast<char>(std::tolower(c));
    } else if (std::isdigit(c) && p != camel && !std::isdigit(static_cast<unsigned char>(p[-1]))) {
      out += '_';
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

const Json* settingsField(const Json& obj, const char* camelKey) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(camelKey);
  if (it != obj.end() && !it->is_null()) return &*it;
  const std::string snake = snakeCaseOf(camelKey);
  if (snake != camelKey) {
    it = obj.find(snake);
    if (it != obj.end() && !it->is_null()) return &*it;
  }
  return nullptr;
}

}  // namespace pnd
