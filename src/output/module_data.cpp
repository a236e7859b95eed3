#include "output/module_data.h"

#include <algorithm>
#include <cstdio>

#include "base/le.h"
#include "output/label_scan.h"

namespace zentrik {

std::string label_plus(std::uint32_t label, std::int64_t distance) {
  std::string text = label_text(label);
  if (distance == 0) return text;
  char buf[24];
  std::snprintf(buf, sizeof buf, "%c0%llXh", distance < 0 ? '-' : '+',
                static_cast<unsigned long long>(distance < 0 ? -distance : distance));
  return text + buf;
}

namespace {

/// A row holds at most this many characters of values; text runs are cut to fit.
constexpr std::size_t kRowWidth = 64;
/// Zeros written as one "n DUP (0)" value from this many elements on.
constexpr std::uint32_t kZeroRun = 8;

std::string hex(const char* format, std::uint32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

/// Builds the rows of values: a row ends when the directive changes, a label is due, the row
/// holds its count of values or (for text) its width.
class Rows {
public:
  explicit Rows(std::string& out) : out_(out) {}

  /// The next value starts a row headed by `va`'s label.
  void label(std::uint32_t va) {
    end_row();
    label_ = va;
  }
  /// A label with nothing after it before the next one (or the group's end).
  void bare_label(std::uint32_t va) {
    end_row();
    out_ += label_text(va) + ":\r\n";
  }
  /// Appends a value of `directive`; `per_row` values make a row, or with 0 the row's width.
  void value(const char* directive, const std::string& token, std::size_t per_row) {
    if (open_ && (directive != directive_ || (per_row != 0 && count_ == per_row) ||
                  (per_row == 0 && width_ + 1 + token.size() > kRowWidth))) {
      end_row();
    }
    if (!open_) {
      if (label_) {
        out_ += label_text(*label_) + "    ";
        label_.reset();
      } else {
        out_ += "                ";
      }
      out_ += directive;
      out_ += "        ";
      open_ = true;
      directive_ = directive;
      count_ = 0;
      width_ = 0;
    } else {
      out_ += ',';
      ++width_;
    }
    out_ += token;
    width_ += token.size();
    ++count_;
  }
  void end_row() {
    if (open_) out_ += "\r\n";
    open_ = false;
    // A label that got no value is written alone.
    if (label_) {
      out_ += label_text(*label_) + ":\r\n";
      label_.reset();
    }
  }

private:
  std::string& out_;
  bool open_ = false;
  const char* directive_ = nullptr;
  std::size_t count_ = 0;
  std::size_t width_ = 0;
  std::optional<std::uint32_t> label_;
};

/// A string's bytes as values: quoted runs of text characters (at most kRowWidth - 2 in one),
/// other bytes as numbers, and the closing 0 where the string ends.
void text_values(Rows& rows, const std::uint8_t* bytes, std::uint32_t size, bool terminated) {
  std::uint32_t content = size;
  if (terminated && content != 0 && bytes[content - 1] == 0) --content;
  for (std::uint32_t i = 0; i < content;) {
    if (is_text_char(bytes[i])) {
      std::uint32_t j = i;
      while (j < content && j - i < kRowWidth - 2 && is_text_char(bytes[j])) ++j;
      rows.value("db", "'" + std::string(reinterpret_cast<const char*>(bytes + i), j - i) + "'", 0);
      i = j;
    } else {
      rows.value("db", hex("0%02Xh", bytes[i]), 0);
      ++i;
    }
  }
  if (terminated) rows.value("db", "0", 0);
}

}  // namespace

std::string module_image_bytes(const Workspace& ws, std::uint32_t label, Position position,
                               std::uint32_t size) {
  std::string out;
  if (std::uint64_t{position} + size > ws.input.image_size) return out;
  Rows rows(out);
  rows.label(label);
  const std::uint8_t* bytes = ws.input.image.data() + position;
  for (std::uint32_t at = 0; at < size;) {
    std::uint32_t zeros = 0;
    while (at + zeros < size && bytes[at + zeros] == 0) ++zeros;
    if (zeros >= 4 * kZeroRun) {
      rows.value("db", hex("0%Xh DUP (0)", zeros), 16);
      at += zeros;
      continue;
    }
    rows.value("db", hex("0%02Xh", bytes[at]), 16);
    ++at;
  }
  rows.end_row();
  return out;
}

std::string module_data_rows(const Workspace& ws, const std::vector<DataGroup>& groups,
                             const std::set<std::uint32_t>& unnamed_labels,
                             const AddressNamer& name, ModuleDataStats& stats) {
  std::string out;
  Rows rows(out);
  const std::vector<Position>& relocations = ws.input.relocations;
  for (const DataGroup& group : groups) {
    if (group.pieces.empty()) {
      for (std::uint32_t va : group.labels) {
        if (!unnamed_labels.contains(va)) rows.bare_label(va);
      }
      continue;
    }
    rows.end_row();
    // An item on a 16-byte boundary keeps it: SSE code reads such constants with instructions
    // that fault on any other address. (Both assemblers give .DATA 16-byte alignment under FLAT.)
    if (group.start % 16 == 0) out += "                ALIGN     16\r\n";
    std::size_t next_label = 0;
    for (const DataPiece& piece : group.pieces) {
      const std::optional<Position> p = ws.va_to_position(piece.va);
      if (!p) continue;
      while (next_label < group.labels.size() && group.labels[next_label] < piece.va) {
        const std::uint32_t va = group.labels[next_label++];
        if (!unnamed_labels.contains(va)) rows.bare_label(va);
      }
      // Every piece starts a row of its own, headed by its label where an item starts.
      rows.end_row();
      if (next_label < group.labels.size() && group.labels[next_label] == piece.va) {
        if (!unnamed_labels.contains(piece.va)) rows.label(piece.va);
        ++next_label;
      }
      const std::uint8_t* bytes = ws.input.image.data() + *p;
      if (piece.kind == PieceKind::Text) {
        text_values(rows, bytes, piece.size, piece.string_end);
        continue;
      }
      const std::uint32_t element = piece.kind == PieceKind::Words    ? 2
                                    : piece.kind == PieceKind::Dwords ? 4
                                                                      : 1;
      const char* directive = element == 2 ? "dw" : element == 4 ? "dd" : "db";
      const char* format = element == 2 ? "0%04Xh" : element == 4 ? "0%08Xh" : "0%02Xh";
      const std::size_t per_row = element == 2 ? 8 : element == 4 ? 4 : 16;
      auto reloc = std::lower_bound(relocations.begin(), relocations.end(), *p);
      for (std::uint32_t at = 0; at < piece.size;) {
        // A relocated dword the elements cut through keeps its number: the module cannot name it.
        while (reloc != relocations.end() && *reloc < *p + at) {
          stats.unnamed_addresses.push_back(ws.position_to_va(*reloc));
          ++reloc;
        }
        // A relocated dword that lies wholly in the piece is the label of what it points at.
        if (reloc != relocations.end() && *reloc == *p + at && at + 4 <= piece.size &&
            at % element == 0) {
          const std::uint32_t target = load32(bytes + at);
          const std::optional<LabelPlace> place = name(target);
          if (!place) stats.unnamed_addresses.push_back(piece.va + at);
          rows.value("dd", place ? label_plus(*place) : hex("0%08Xh", target),
                     element == 4 ? per_row : 1);
          at += 4;
          ++reloc;
          continue;
        }
        // A run of zeros without a relocated dword in it.
        std::uint32_t zeros = 0;
        const Position next_reloc = reloc != relocations.end() ? *reloc : 0xFFFFFFFFu;
        while (at + (zeros + 1) * element <= piece.size &&
               *p + at + (zeros + 1) * element <= next_reloc &&
               std::all_of(bytes + at + zeros * element, bytes + at + (zeros + 1) * element,
                           [](std::uint8_t b) { return b == 0; })) {
          ++zeros;
        }
        if (zeros >= kZeroRun) {
          rows.value(directive, hex("0%Xh DUP (0)", zeros), per_row);
          at += zeros * element;
          continue;
        }
        std::uint32_t value = 0;
        for (std::uint32_t b = 0; b < element && at + b < piece.size; ++b) {
          value |= std::uint32_t{bytes[at + b]} << (8 * b);
        }
        rows.value(directive, hex(format, value), per_row);
        at += element;
      }
      while (reloc != relocations.end() && *reloc < *p + piece.size) {
        stats.unnamed_addresses.push_back(ws.position_to_va(*reloc));
        ++reloc;
      }
    }
    while (next_label < group.labels.size()) {
      const std::uint32_t va = group.labels[next_label++];
      if (!unnamed_labels.contains(va)) rows.bare_label(va);
    }
    rows.end_row();
  }
  rows.end_row();
  return out;
}

}  // namespace zentrik
