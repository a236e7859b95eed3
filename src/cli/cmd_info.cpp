// `zentrik info FILE`: the facts the loader read from a file.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "base/hex.h"
#include "cli/cli_support.h"

namespace zentrik::cli {

namespace {

// Filled by CLI11 while it parses the command line, and read only when the runner is called.
struct InfoOptions {
  std::string file;
  bool json = false;
  bool raw = false;
  bool quiet = false;
};

// The name is a fixed array that may lack a terminator, so the loop ends at a zero byte or at the
// array's end. Blanks, control bytes and bytes from 7F up become '?', whether char is signed or
// not: the bytes 2E 61 01 62 give ".a?b". The result is plain ASCII, which keeps the table aligned
// and is valid in JSON.
std::string section_name(const SectionInfo& s) {
  std::string name;
  for (char c : s.Name) {
    if (c == '\0') break;
    name += (c > 0x20 && c < 0x7F) ? c : '?';
  }
  return name;
}

std::string text_report(const std::string& file, const Session& session) {
  const Session::ImageFacts input = session.image_facts();
  std::string out = "File:           " + file + "\n";
  // Raw input has no headers to list, so its report ends after the size.
  if (!session.is_pe()) {
    out += "Format:         raw (addresses are file offsets)\n";
    out += string_format("Size:           %08X\n", input.size);
    return out;
  }
  out += "Format:         PE\n";
  out += string_format("Image base:     %08X\n", input.image_base);
  out += string_format("Entry point:    %08X\n", input.entry_point);
  out += string_format("Size of image:  %08X\n", input.size);
  // %u takes an unsigned int, while size() may be wider; without the cast the argument would not
  // match the format.
  out += string_format("Sections:       %u\n", static_cast<unsigned>(input.sections.size()));
  out += "  Name      VirtAddr  VirtSize  RawSize   RawPtr    Flags\n";
  for (const SectionInfo& s : input.sections) {
    out += string_format("  %-8s  %08X  %08X  %08X  %08X  %08X\n", section_name(s).c_str(),
                         s.VirtualAddress, s.VirtualSize, s.SizeOfRawData, s.PointerToRawData,
                         s.Characteristics);
  }
  out += string_format("Imports:        %u\n", static_cast<unsigned>(input.imports.size()));
  for (const ImportEntry& e : input.imports) {
    out += string_format("  %08X  %s\n", e.iat_va, e.name.empty() ? "(no name)" : e.name.c_str());
  }
  return out;
}

// Numbers stay JSON numbers and so print in decimal, unlike the hex digits of the text report: an
// image base of 00400000 appears as 4194304. Raw input gets only the file, format and
// size_of_image keys.
std::string json_report(const std::string& file, const Session& session) {
  const Session::ImageFacts input = session.image_facts();
  nlohmann::ordered_json j;
  j["file"] = file;
  j["format"] = session.is_pe() ? "pe" : "raw";
  j["size_of_image"] = input.size;
  if (session.is_pe()) {
    j["image_base"] = input.image_base;
    j["entry_point"] = input.entry_point;
    // Set to an array before the loop, so a PE without sections gives [] and the key is still
    // present. The imports below do the same.
    j["sections"] = nlohmann::ordered_json::array();
    for (const SectionInfo& s : input.sections) {
      j["sections"].push_back({{"name", section_name(s)},
                               {"VirtualAddress", s.VirtualAddress},
                               {"VirtualSize", s.VirtualSize},
                               {"SizeOfRawData", s.SizeOfRawData},
                               {"PointerToRawData", s.PointerToRawData},
                               {"Characteristics", s.Characteristics}});
    }
    j["imports"] = nlohmann::ordered_json::array();
    for (const ImportEntry& e : input.imports) {
      // An import without a name keeps its empty string here; the "(no name)" placeholder belongs
      // to the text report.
      j["imports"].push_back({{"iat_va", e.iat_va}, {"name", e.name}});
    }
  }
  return j.dump(2) + "\n";
}

}  // namespace

// CLI11 writes into the options after this function has returned. The returned runner holds a
// share of them, so they last until it has run.
Runner setup_info(CLI::App& sub) {
  auto options = std::make_shared<InfoOptions>();
  sub.add_option("FILE", options->file, "PE executable or DLL, or any file with --raw")->required();
  sub.add_flag("--json", options->json, "Print the facts as JSON");
  sub.add_flag("--raw", options->raw, "Load a file without PE header as raw bytes");
  sub.add_flag("-q,--quiet", options->quiet, "Do not copy the loader's log to stderr");
  return [options] {
    // Declared before the session that writes to it, so it is destroyed after it.
    StderrLog log(options->quiet);
    Session session(log);
    // open_input has already printed the cause, so only the status is left to return. The empty
    // path says that this command has no --input.
    if (!open_input(session, options->file, options->raw, "")) return kExitFailure;
    const std::string report =
        options->json ? json_report(options->file, session) : text_report(options->file, session);
    if (!write_stdout(report)) {
      report_error("stdout", "write failed");
      return kExitFailure;
    }
    return kExitOk;
  };
}

}  // namespace zentrik::cli
