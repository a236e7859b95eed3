// Compile-time forms of the decoder's name tables, for the instruction tables that are built at
// compile time: condition suffixes and the mnemonics made of a stem and a condition suffix.
#pragma once

#include <array>
#include <cstddef>

namespace zentrik::names {

// Opcode tables and their handlers, aligned by hand: the formatter leaves them as they stand.
// clang-format off

/// Condition-code suffixes indexed by the low four bits of a conditional opcode.
inline constexpr const char* kConditionSuffixes[16] = {"O", "NO", "B", "NB", "Z", "NZ", "BE", "A",
                                                       "S", "NS", "P", "NP", "L", "GE", "LE", "G"};

/// FCMOVcc suffixes indexed by (bit 0 of the escape byte) * 4 + (reg field AND 3).
inline constexpr const char* kFcmovSuffixes[8] = {"B", "E", "BE", "U", "NB", "NE", "NBE", "NU"};

/// A short mnemonic held by value, so that composed mnemonics can live in constexpr tables.
using MnemonicText = std::array<char, 12>;

/// Stem followed by each suffix: "SET" gives SETO, SETNO, ... SETG.
template <std::size_t N>
constexpr std::array<MnemonicText, N> compose(const char* stem, const char* const (&suffixes)[N]) {
  std::array<MnemonicText, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    std::size_t n = 0;
    for (const char* s = stem; *s != '\0'; ++s) out[i][n++] = *s;
    for (const char* s = suffixes[i]; *s != '\0'; ++s) out[i][n++] = *s;
    out[i][n] = '\0';
  }
  return out;
}

inline constexpr auto kJccMnemonics = compose("J", kConditionSuffixes);
inline constexpr auto kSetccMnemonics = compose("SET", kConditionSuffixes);
inline constexpr auto kCmovccMnemonics = compose("CMOV", kConditionSuffixes);
inline constexpr auto kFcmovMnemonics = compose("FCMOV", kFcmovSuffixes);

// clang-format on

}  // namespace zentrik::names
