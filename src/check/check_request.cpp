/*
 * Turns the written form of a check's inputs into the values a CheckRequest holds.
 * parse_check_arguments splits a line into words and hands each to parse_check_argument; numbers
 * there and in parse_import_result go through hex_number, so they share one rule: hexadecimal, 1
 * to 8 digits. A parser that refuses its input returns nothing and, except for parse_convention,
 * puts a message in `error`. No state is kept between calls.
 */
#include "check/check_request.h"

#include "base/hex.h"
#include "base/messages.h"

namespace zentrik {

namespace {

// Both directions of the name lookup read this table, so a new convention needs a row here;
// without one convention_name calls it "cdecl".
constexpr std::pair<CallConvention, const char*> kConventions[] = {
    {CallConvention::Cdecl, "cdecl"},
    {CallConvention::Stdcall, "stdcall"},
    {CallConvention::Fastcall, "fastcall"},
    {CallConvention::Thiscall, "thiscall"},
};

/// A hex number of 1 to 8 digits.
std::optional<std::uint32_t> hex_number(std::string_view text) {
  // Leading zeros count as digits: "000000005" is refused although its value would fit.
  if (text.empty() || text.size() > 8) return std::nullopt;
  const HexValue v = parse_hex(text);
  if (!v.valid) return std::nullopt;
  return v.number;
}

/// The code points of UTF-8 `text` as UTF-16LE bytes; false for bytes that are no UTF-8.
bool utf8_to_utf16le(std::string_view text, std::vector<std::uint8_t>& out) {
  // Low byte first: 0x20AC is stored as AC 20.
  const auto unit = [&out](std::uint32_t u) {
    out.push_back(static_cast<std::uint8_t>(u));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    std::uint32_t cp = 0;
    std::size_t more = 0;
    // The lead byte's high bits tell how many continuation bytes follow, each adding six bits. E2
    // 82 AC starts with cp = 2 and more = 2, then becomes 0x82 and 0x20AC.
    if (lead < 0x80) {
      cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      cp = lead & 0x1Fu, more = 1;
    } else if ((lead & 0xF0) == 0xE0) {
      cp = lead & 0x0Fu, more = 2;
    } else if ((lead & 0xF8) == 0xF0) {
      cp = lead & 0x07u, more = 3;
    } else {
      return false;
    }
    // Keeps text[i + k] below inside the text. On any failure `out` may already hold the units of
    // earlier characters, so the caller must drop it.
    if (more > text.size() - i - 1) return false;
    for (std::size_t k = 1; k <= more; ++k) {
      const auto next = static_cast<std::uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      cp = cp << 6 | (next & 0x3Fu);
    }
    // Overlong forms, surrogates and values past U+10FFFF are no UTF-8.
    static constexpr std::uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    // The least value is looked up by the number of continuation bytes: C0 80 decodes to 0 with
    // more = 1, which is under 0x80.
    if (cp < kLeast[more] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, which splits into the pair D83D DE00.
      cp -= 0x10000;
      unit(0xD800 | (cp >> 10));
      unit(0xDC00 | (cp & 0x3FF));
    } else {
      unit(cp);
    }
    i += 1 + more;
  }
  return true;
}

}  // namespace

const char* convention_name(CallConvention convention) {
  for (const auto& [c, name] : kConventions) {
    if (c == convention) return name;
  }
  return "cdecl";
}

std::optional<CallConvention> parse_convention(std::string_view name) {
  for (const auto& [c, n] : kConventions) {
    if (name == n) return c;
  }
  return std::nullopt;
}

// Splits at the first colon, so the value may hold more of them: "str:a:b" carries "a:b". Kinds
// are compared with case.
std::optional<CheckArgument> parse_check_argument(std::string_view text, std::string& error) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    error = string_format(msg::kArgumentNoKind, std::string(text).c_str());
    return std::nullopt;
  }
  const std::string_view kind = text.substr(0, colon);
  const std::string_view value = text.substr(colon + 1);
  CheckArgument a;
  a.text = std::string(text);
  if (kind == "int") {
    const bool negative = !value.empty() && value.front() == '-';
    const std::optional<std::uint32_t> n = hex_number(negative ? value.substr(1) : value);
    if (!n) {
      error = string_format(msg::kArgumentInt, std::string(text).c_str());
      return std::nullopt;
    }
    a.kind = ArgumentKind::Int;
    // Unsigned negation gives the two's complement: "int:-5" becomes FFFFFFFB.
    a.value = negative ? 0u - *n : *n;
    return a;
  }
  if (kind == "str") {
    a.kind = ArgumentKind::Str;
    a.bytes.assign(value.begin(), value.end());
    a.bytes.push_back(0);
  } else if (kind == "wstr") {
    a.kind = ArgumentKind::WStr;
    if (!utf8_to_utf16le(value, a.bytes)) {
      error = string_format(msg::kArgumentWstr, std::string(text).c_str());
      return std::nullopt;
    }
    a.bytes.push_back(0);
    a.bytes.push_back(0);
  } else if (kind == "buf") {
    const std::optional<std::uint32_t> n = hex_number(value);
    // Run::place maps no pages for an argument without bytes, so "buf:0" would pass a pointer to
    // no memory of its own.
    if (!n || *n == 0) {
      error = string_format(msg::kArgumentBuf, std::string(text).c_str());
      return std::nullopt;
    }
    // Tested before the assign, so that "buf:FFFFFFFF" does not first allocate 4 GB.
    if (*n > kMaxArgumentBytes) {
      error =
          string_format(msg::kArgumentBufTooLarge, std::string(text).c_str(), kMaxArgumentBytes);
      return std::nullopt;
    }
    a.kind = ArgumentKind::Buffer;
    a.bytes.assign(*n, 0);
  } else if (kind == "hex") {
    // hex_number also takes a single digit, so without the even length "hex:ABC" would pass as AB
    // 0C.
    if (value.empty() || value.size() % 2 != 0) {
      error = string_format(msg::kArgumentHex, std::string(text).c_str());
      return std::nullopt;
    }
    a.kind = ArgumentKind::Hex;
    for (std::size_t i = 0; i < value.size(); i += 2) {
      const std::optional<std::uint32_t> byte = hex_number(value.substr(i, 2));
      if (!byte) {
        error = string_format(msg::kArgumentHexByte, std::string(text).c_str(),
                              std::string(value.substr(i, 2)).c_str());
        return std::nullopt;
      }
      a.bytes.push_back(static_cast<std::uint8_t>(*byte));
    }
  } else {
    error = string_format(msg::kArgumentUnknownKind, std::string(text).c_str(),
                          std::string(kind).c_str());
    return std::nullopt;
  }
  // Terminators count here. The message quotes just 16 characters, as the text itself may be
  // millions long.
  if (a.bytes.size() > kMaxArgumentBytes) {
    error = string_format(msg::kArgumentTooLarge, std::string(text.substr(0, 16)).c_str(),
                          kMaxArgumentBytes);
    return std::nullopt;
  }
  return a;
}

std::optional<std::vector<CheckArgument>> parse_check_arguments(std::string_view text,
                                                                std::string& error) {
  std::vector<CheckArgument> out;
  std::size_t i = 0;
  while (true) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    // Blank text ends here at once and gives an empty list, which is a success.
    if (i >= text.size()) break;
    std::string word;
    bool quoted = false;
    for (; i < text.size(); ++i) {
      const char c = text[i];
      // Outside quotes a backslash is an ordinary character, so str:C:\dir needs no doubling.
      if (quoted && c == '\\' && i + 1 < text.size()) {
        word += text[++i];
      } else if (c == '"') {
        quoted = !quoted;
      } else if (!quoted && (c == ' ' || c == '\t')) {
        break;
      } else {
        word += c;
      }
    }
    if (quoted) {
      error = string_format(msg::kArgumentQuoteOpen, std::string(text).c_str());
      return std::nullopt;
    }
    std::optional<CheckArgument> a = parse_check_argument(word, error);
    if (!a) return std::nullopt;
    out.push_back(std::move(*a));
  }
  // 64 bits wide, because 256 arguments of the largest size add up to 2^32, which would wrap to 0.
  std::uint64_t total = 0;
  for (const CheckArgument& a : out) total += a.bytes.size();
  if (total > kMaxArgumentBytes) {
    error = string_format(msg::kArgumentsTooLarge, kMaxArgumentBytes);
    return std::nullopt;
  }
  return out;
}

std::optional<std::pair<std::string, std::uint32_t>> parse_import_result(std::string_view text,
                                                                         std::string& error) {
  const std::size_t eq = text.find('=');
  // Without the npos test, eq + 1 would wrap to 0 and the whole text would be read as the number.
  const std::optional<std::uint32_t> value =
      eq == std::string_view::npos ? std::nullopt : hex_number(text.substr(eq + 1));
  if (eq == 0 || !value) {
    error = string_format(msg::kNoImportResult, std::string(text).c_str());
    return std::nullopt;
  }
  return std::pair{std::string(text.substr(0, eq)), *value};
}

}  // namespace zentrik
