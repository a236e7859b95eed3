#include "image/loader.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "base/messages.h"
#include "base/hex.h"
#include "base/le.h"

namespace zentrik {

namespace {

constexpr std::uint16_t kMachineI386 = 0x014C;
constexpr std::uint16_t kPe32Magic = 0x010B;
constexpr std::uint16_t kPe32PlusMagic = 0x020B;
constexpr std::uint16_t kRelocHighLow = 3;
/// The base relocation directory: entry 5 of the optional header's data directories.
constexpr std::uint32_t kRelocDirectory = 24 + 96 + 5 * 8;

/// A section name for messages: its printable characters up to the first NUL.
std::string printable_name(const SectionInfo& s) {
  std::string name;
  for (char c : s.Name) {
    if (c == '\0') break;
    name += (c > 0x20 && c < 0x7F) ? c : '?';
  }
  return name;
}

/// An imported function's name: printable ASCII without spaces, NUL-terminated inside the image.
/// Anything else (an ordinal, an entry outside the image, control characters that would break
/// the listing's rows) gives no name.
std::string import_name(const InputImage& input, const AddressMap& addresses,
                        std::uint32_t slot_value) {
  if ((slot_value & 0x80000000u) != 0) return {};
  const auto entry = addresses.va_to_position(input.image_base + slot_value);
  if (!entry) return {};
  const std::uint8_t* image = input.image.data();
  std::string name;
  for (std::uint64_t at = std::uint64_t{*entry} + 2; at < input.image_size; ++at) {
    const std::uint8_t c = image[at];
    if (c == 0) return name;
    if (c <= 0x20 || c >= 0x7F || name.size() >= 255) return {};
    name += static_cast<char>(c);
  }
  return {};  // no NUL before the image's end
}

/// Leaves the state of a failed load (no image, empty lists) and logs `message`, which is also
/// the failure's text.
Status refuse(InputImage& input, LogSink& log, ErrorKind kind, const std::string& message) {
  Status failed = log_failure(log, kind, message);
  input.image.release();
  input.image_size = 0;
  clear_sections(input);
  clear_imports(input);
  input.zero_fill = {};
  input.relocations = {};
  input.relocated_sections = {};
  return failed;
}

/// One read of file bytes into the image: `n` bytes from file offset `from` to image offset `to`.
struct Copy {
  std::uint32_t from = 0;
  Position to = 0;
  std::uint32_t n = 0;
};

/// The read of `length` bytes from `from` to `to`, cut to what lies inside the file and inside the
/// image; `whole` tells whether nothing had to be cut.
Copy clip_copy(const InputImage& input, std::size_t file_size, std::uint32_t from, std::uint32_t to,
               std::uint32_t length, bool& whole) {
  std::uint64_t n = length;
  whole = true;
  if (std::uint64_t{from} + n > file_size) {
    n = from < file_size ? file_size - from : 0;
    whole = false;
  }
  if (std::uint64_t{to} + n > input.image_size) {
    n = to < input.image_size ? input.image_size - to : 0;
    whole = false;
  }
  return {from, to, static_cast<std::uint32_t>(n)};
}

/// Carries out the reads in their order, so that where they overlap the later one's bytes stay,
/// and records the runs no read filled as the image's zero fill. The reads are done from the last
/// one back, each only into what is not filled yet: the image comes out the same, and no byte is
/// copied twice however many sections map the same bytes (a hostile table of thousands of
/// sections each naming the whole file would otherwise copy the file thousands of times).
void copy_into_image(InputImage& input, std::span<const std::uint8_t> file,
                     const std::vector<Copy>& copies) {
  std::map<Position, Position> filled;  // start -> end, disjoint and merged
  for (auto c = copies.rbegin(); c != copies.rend(); ++c) {
    if (c->n == 0) continue;
    const Position first = c->to;
    const Position end = c->to + c->n;
    auto it = filled.upper_bound(first);
    if (it != filled.begin() && std::prev(it)->second >= first) --it;
    Position at = first;
    Position merged_first = first;
    Position merged_end = end;
    // Every filled run that touches [first, end) is merged into one; the gaps between them are
    // copied on the way.
    while (it != filled.end() && it->first <= end) {
      if (it->first > at) {
        std::memcpy(input.image.data() + at, file.data() + c->from + (at - first), it->first - at);
      }
      at = std::max(at, it->second);
      merged_first = std::min(merged_first, it->first);
      merged_end = std::max(merged_end, it->second);
      it = filled.erase(it);
    }
    if (at < end)
      std::memcpy(input.image.data() + at, file.data() + c->from + (at - first), end - at);
    filled.emplace(merged_first, merged_end);
  }

  input.zero_fill.clear();
  Position covered_to = 0;
  for (const auto& [first, end] : filled) {
    if (first > covered_to) input.zero_fill.emplace_back(covered_to, first);
    covered_to = end;
  }
  if (covered_to < input.image_size) input.zero_fill.emplace_back(covered_to, input.image_size);
}

/// Reads the HIGHLOW fixups of the base relocation directory at `rva` (`size` bytes) from the laid
/// out image into `input.relocations`, and marks the sections they fall in. A damaged block ends
/// the walk; what was read before it stays.
void read_relocations(InputImage& input, const AddressMap& addresses, std::uint32_t rva,
                      std::uint32_t size) {
  input.relocations.clear();
  input.relocated_sections.assign(input.sections.size(), false);
  if (rva == 0 || size < 8) return;
  const auto first = addresses.va_to_position(input.image_base + rva);
  if (!first) return;
  const std::uint8_t* image = input.image.data();
  const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{*first} + size, input.image_size);
  for (std::uint64_t block = *first; block + 8 <= end;) {
    const std::uint32_t page = load32(image + block);
    const std::uint32_t block_size = load32(image + block + 4);
    if (block_size < 8 || block + block_size > end) break;
    for (std::uint64_t e = block + 8; e + 2 <= block + block_size; e += 2) {
      const std::uint16_t entry = load16(image + e);
      if ((entry >> 12) != kRelocHighLow) continue;
      const std::uint64_t at = std::uint64_t{page} + (entry & 0xFFFu);
      if (at + 4 <= input.image_size) input.relocations.push_back(static_cast<Position>(at));
    }
    block += block_size;
  }
  std::sort(input.relocations.begin(), input.relocations.end());
  input.relocations.erase(std::unique(input.relocations.begin(), input.relocations.end()),
                          input.relocations.end());
  for (const Position at : input.relocations) {
    if (const auto section = addresses.section_of(input.image_base + at)) {
      input.relocated_sections[*section] = true;
    }
  }
}

}  // namespace

Status load_pe_image(InputImage& input, AddressMap& addresses, std::span<const std::uint8_t> file,
                     std::uint32_t h, LogSink& log) {
  // The fields read below end with the import directory at h + 132.
  if (std::uint64_t{h} + 136 > file.size()) {
    return refuse(input, log, ErrorKind::BadPe, msg::kPeHeaderCut);
  }
  const std::uint8_t* pe = file.data() + h;
  // Only 32-bit x86 code can be traced: a 64-bit image's header has other field offsets, and
  // another machine's bytes decode to nonsense.
  const std::uint16_t machine = load16(pe + 4);
  const std::uint16_t magic = load16(pe + 24);
  if (magic == kPe32PlusMagic) {
    return refuse(input, log, ErrorKind::NotX86, msg::kPe64Bit);
  }
  if (machine != kMachineI386 || magic != kPe32Magic) {
    return refuse(input, log, ErrorKind::NotX86,
                  string_format(msg::kPeNotX86, unsigned{machine}, unsigned{magic}));
  }
  const std::uint16_t number_of_sections = load16(pe + 6);
  const std::uint16_t size_of_optional_header = load16(pe + 20);
  input.entry_point_rva = load32(pe + 40);
  input.image_base = load32(pe + 52);
  const std::uint32_t size_of_image = load32(pe + 80);
  const std::uint32_t import_rva = load32(pe + 128);
  const std::uint32_t import_size = load32(pe + 132);

  clear_sections(input);
  if (number_of_sections == 0) {
    return refuse(input, log, ErrorKind::BadPe, msg::kPeNoSections);
  }
  if (std::uint64_t{h} + 24 + size_of_optional_header + 40ull * number_of_sections > file.size()) {
    return refuse(input, log, ErrorKind::BadPe, msg::kSectionTableBeyondFile);
  }
  const std::uint32_t count = read_section_table(input, file.data(), h);
  log_format(log, msg::kReadingSections, count);

  if (size_of_image == 0 || size_of_image > kMaxImageSize) {
    return refuse(input, log, ErrorKind::BadPe, string_format(msg::kBadSizeOfImage, size_of_image));
  }
  // The file's bytes stay in memory until the image is built, so nothing is read twice.
  if (!input.image.allocate(size_of_image)) {
    return refuse(input, log, ErrorKind::OutOfMemory,
                  string_format(msg::kNoMemoryForImage, size_of_image));
  }
  input.image_size = size_of_image;

  // The headers, then every section in table order.
  std::vector<Copy> copies;
  copies.reserve(input.sections.size() + 1);
  bool whole = true;
  copies.push_back(
      clip_copy(input, file.size(), 0, 0, input.sections.front().PointerToRawData, whole));
  for (const SectionInfo& s : input.sections) {
    if (s.SizeOfRawData == 0) continue;
    copies.push_back(clip_copy(input, file.size(), s.PointerToRawData, s.VirtualAddress,
                               s.SizeOfRawData, whole));
    if (!whole) {
      log_format(log, msg::kSectionDataLeftOut, printable_name(s).c_str());
    }
  }
  copy_into_image(input, file, copies);

  addresses.set_pe(input);
  if (std::uint64_t{h} + kRelocDirectory + 8 <= file.size() &&
      size_of_optional_header >= kRelocDirectory + 8 - 24 && load32(pe + 116) > 5) {
    read_relocations(input, addresses, load32(pe + kRelocDirectory),
                     load32(pe + kRelocDirectory + 4));
  } else {
    read_relocations(input, addresses, 0, 0);
  }
  if (import_size > 20) {
    const std::uint32_t found = read_imports(input, addresses, log, input.image_base + import_rva);
    log_format(log, msg::kFoundImports, found);
  }
  return {};
}

bool is_project_path(std::string_view path) {
  if (path.size() < 4) return false;
  std::string tail(path.substr(path.size() - 4));
  for (char& c : tail) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return tail == ".QOV";
}

std::uint32_t read_section_table(InputImage& input, const std::uint8_t* file, std::uint32_t h) {
  const std::uint16_t number_of_sections = load16(file + h + 6);
  const std::uint16_t size_of_optional_header = load16(file + h + 20);
  const std::uint8_t* entry = file + h + 24 + size_of_optional_header;
  input.sections.reserve(number_of_sections);
  for (std::uint32_t i = 0; i < number_of_sections; ++i, entry += 40) {
    SectionInfo s;
    std::memcpy(s.Name, entry, 8);
    s.VirtualSize = load32(entry + 8);
    s.VirtualAddress = load32(entry + 12);
    s.SizeOfRawData = load32(entry + 16);
    s.PointerToRawData = load32(entry + 20);
    s.Characteristics = load32(entry + 36);
    input.sections.push_back(s);
  }
  return number_of_sections;
}

std::uint32_t read_imports(InputImage& input, const AddressMap& addresses, LogSink& log,
                           std::uint32_t descriptors) {
  const auto first = addresses.va_to_position(descriptors);
  if (!first) {
    log_format(log, msg::kImportDirectoryUnmapped, descriptors);
    return 0;
  }
  const std::uint8_t* image = input.image.data();
  // A slot listed once ends any other descriptor's walk that reaches it: sound files never share
  // slots, and a hostile one must not list the same table again and again.
  std::vector<bool> slot_seen(input.image_size / 4 + 1);
  std::uint32_t added = 0;
  for (std::uint64_t d = *first; d + 20 <= input.image_size; d += 20) {
    const std::uint8_t* desc = image + d;
    if (load32(desc) == 0 && load32(desc + 4) == 0 && load32(desc + 8) == 0 &&
        load32(desc + 12) == 0 && load32(desc + 16) == 0) {
      break;
    }
    const auto table = addresses.va_to_position(input.image_base + load32(desc + 16));
    if (!table) continue;
    for (std::uint64_t slot = *table; slot + 4 <= input.image_size; slot += 4) {
      const std::uint32_t value = load32(image + slot);
      if (value == 0 || slot_seen[slot / 4]) break;
      if (input.imports.size() >= kMaxImports) {
        log_format(log, msg::kImportsCut, static_cast<unsigned>(kMaxImports));
        return added;
      }
      slot_seen[slot / 4] = true;
      input.imports.push_back({addresses.position_to_va(static_cast<Position>(slot)),
                               import_name(input, addresses, value)});
      ++added;
    }
  }
  return added;
}

void clear_sections(InputImage& input) { input.sections = {}; }
void clear_imports(InputImage& input) { input.imports = {}; }

PeHeaderCheck check_pe_header(std::span<const std::uint8_t> file) {
  const std::uint64_t size = file.size();
  if (size <= 0x40) return {msg::kNotPeSmall, 0};
  const std::uint32_t signature_offset = load32(file.data() + 60);
  if (signature_offset >= size) return {msg::kNotPeSignatureOffset, 0};
  if (size - signature_offset < 4 || load32(file.data() + signature_offset) != 0x4550) {
    return {msg::kNotPeSignature, 0};
  }
  return {nullptr, signature_offset};
}

Status load_raw_image(InputImage& input, AddressMap& addresses, std::span<const std::uint8_t> file,
                      LogSink& log) {
  const auto size = static_cast<std::uint32_t>(file.size());
  if (!input.image.allocate(size)) {
    return refuse(input, log, ErrorKind::OutOfMemory, msg::kNoMemoryForFile);
  }
  if (size != 0) std::memcpy(input.image.data(), file.data(), size);
  input.image_size = size;
  addresses.set_raw();
  return {};
}

}  // namespace zentrik
