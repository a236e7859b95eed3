/*
 * Turns the finished runs of a check into one JSON document. check_json builds the top level and
 * calls run_json once per run, which passes both access lists through outside_json and buffer
 * contents through hex_bytes. Nothing here runs or changes the session: the summary is read when
 * check_json is called, so the caller adopts first. Keys appear in the output in the order they
 * are first assigned, because ordered_json keeps insertion order.
 */
#include "cli/check_json.h"

#include <set>

#include "base/hex.h"
#include "cli/cli_support.h"
#include "cli/rip_json.h"

namespace zentrik::cli {

namespace {

using Json = nlohmann::ordered_json;

// Two uppercase digits per byte, high half first, without separators: the bytes 0A and FF give
// "0AFF". No bytes give an empty string.
std::string hex_bytes(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// An access without a reference gets a JSON null there. Both arms of that conditional are wrapped
// in Json so that they share one type.
Json outside_json(const std::vector<OutsideAccess>& accesses) {
  Json list = Json::array();
  for (const OutsideAccess& a : accesses) {
    list.push_back({{"address", hex8(a.address)},
                    {"size", a.size},
                    {"site", hex8(a.site)},
                    {"reference", a.reference ? Json(hex8(*a.reference)) : Json(nullptr)},
                    {"item_size", a.item_size},
                    {"past_item", a.past_item}});
  }
  return list;
}

Json run_json(const CheckRun& run) {
  const CheckRequest& q = run.request;
  const CheckReport& r = run.report;
  Json c;
  Json arguments = Json::array();
  for (const CheckArgument& a : q.arguments) arguments.push_back(a.text);
  c["arguments"] = std::move(arguments);
  c["convention"] = convention_name(q.convention);
  c["ended"] = check_end_name(r.ended);
  c["instructions"] = r.instructions;
  // Only a run that returned to its caller has null here; every other end gives an address.
  c["stopped_at"] = r.ended == CheckEnd::Return ? Json(nullptr) : Json(hex8(r.stopped_at));
  if (r.fault) {
    c["fault"] = {{"kind", fault_kind_name(r.fault->kind)},
                  {"address", hex8(r.fault->address)},
                  {"size", r.fault->size},
                  {"instruction", hex8(r.fault->instruction)},
                  {"number", r.fault->number},
                  {"text", describe_fault(*r.fault)}};
  } else {
    c["fault"] = nullptr;
  }
  // The name and slot are read only when the run ended at an import, so any other end gives null,
  // not an empty name.
  c["unknown_import"] =
      r.ended == CheckEnd::Import
          ? Json({{"name", r.unknown_import}, {"slot", hex8(r.unknown_import_slot)}})
          : Json(nullptr);

  // This reference points into c, whose members ordered_json keeps in a vector. Adding another key
  // to c may move them, so result must be complete before untraced_executed is set below.
  Json& result = c["result"];
  result["eax"] = hex8(r.result.eax);
  result["edx"] = hex8(r.result.edx);
  std::string st0;
  // Goes from the last byte to the first, so bytes ending in 80 FF 3F print as "3FFF80...". The
  // index is i - 1 because an unsigned counter cannot go below zero to end the loop.
  for (std::size_t i = r.result.st0.size(); i > 0; --i)
    st0 += string_format("%02X", r.result.st0[i - 1]);
  result["st0"] = st0;
  result["x87_depth"] = r.result.x87_depth;
  result["stack_removed"] = r.result.stack_removed;
  Json buffers = Json::array();
  std::size_t buffer = 0;
  // Two indexes run side by side: i over all arguments, buffer only over those that are buffers.
  // If just the second and fourth arguments are buffers, they take buffers[0] and buffers[1] and
  // are listed as arguments 2 and 4, counted from 1. The second condition stops the loop when the
  // report holds fewer buffers than the request.
  for (std::size_t i = 0; i < q.arguments.size() && buffer < r.result.buffers.size(); ++i) {
    if (!q.arguments[i].is_buffer()) continue;
    buffers.push_back({{"argument", i + 1}, {"bytes", hex_bytes(r.result.buffers[buffer++])}});
  }
  result["buffers"] = std::move(buffers);

  Json untraced = Json::array();
  Json sites = Json::array();
  // One pass fills both lists, so they have the same length and order. An entry reached by the
  // start itself has no site and gets null.
  for (const UntracedEntry& e : r.untraced) {
    untraced.push_back(hex8(e.address));
    sites.push_back({{"address", hex8(e.address)},
                     {"site", e.by == ReachedBy::Start ? Json(nullptr) : Json(hex8(e.site))},
                     {"by", reached_by_name(e.by)},
                     {"times", e.times}});
  }
  c["untraced_executed"] = std::move(untraced);
  c["untraced_sites"] = std::move(sites);
  c["untraced_instructions"] = r.untraced_instructions;
  c["outside_reads"] = outside_json(r.outside_reads);
  c["outside_writes"] = outside_json(r.outside_writes);

  Json names = Json::array();
  Json calls = Json::array();
  std::set<std::string> seen;
  for (const ImportCall& call : r.imports) {
    // insert reports true only for a name not seen before. Calls of A, B, A give the names A, B in
    // first call order, while import_calls keeps all three.
    if (seen.insert(call.name).second) names.push_back(call.name);
    Json arguments_of = Json::array();
    for (const ImportArgument& a : call.arguments) {
      arguments_of.push_back(
          {{"value", hex8(a.value)}, {"text", a.text ? Json(*a.text) : Json(nullptr)}});
    }
    calls.push_back({{"name", call.name},
                     {"slot", hex8(call.slot)},
                     {"site", hex8(call.site)},
                     {"arguments", std::move(arguments_of)},
                     {"result", hex8(call.result)}});
  }
  c["imports_called"] = std::move(names);
  c["import_calls"] = std::move(calls);
  Json indirect = Json::array();
  for (const IndirectTarget& t : r.indirect) {
    indirect.push_back(
        {{"site", hex8(t.site)}, {"target", hex8(t.target)}, {"kind", t.call ? "call" : "jump"}});
  }
  c["indirect_targets"] = std::move(indirect);
  c["bytes_read"] = r.bytes_read;
  c["bytes_written"] = r.bytes_written;
  // The command takes its exit status from this same predicate, so the document and the status
  // agree unless saving the project or writing the output fails.
  c["lacking"] = r.lacking();
  return c;
}

}  // namespace

std::string check_json(const Session& session, const std::string& file, std::uint32_t start,
                       const std::vector<CheckRun>& runs,
                       const std::optional<Session::Adopted>& adopted, const std::string& log) {
  Json j;
  j["input"] = {{"file", file}, {"format", session.is_pe() ? "pe" : "raw"}};
  j["start"] = hex8(start);
  Json checks = Json::array();
  for (const CheckRun& run : runs) checks.push_back(run_json(run));
  j["checks"] = std::move(checks);
  // Null means that no adoption was asked for; an adoption that changed nothing still gives an
  // object, with empty lists.
  if (adopted) {
    Json traced = Json::array();
    for (std::uint32_t va : adopted->traced) traced.push_back(hex8(va));
    Json references = Json::array();
    for (const AdoptionPlan::Extent& e : adopted->choices) {
      references.push_back({{"address", hex8(e.reference)},
                            {"choice", data_choice_json(e.flags)},
                            {"bytes", e.bytes},
                            {"cut", e.cut}});
    }
    j["adopted"] = {{"traced", std::move(traced)}, {"references", std::move(references)}};
  } else {
    j["adopted"] = nullptr;
  }
  j["summary"] = summary_json(session.summary());
  j["log"] = log;
  // Texts read from the image are checked to be UTF-8 where they are made; replace keeps a
  // document of a hostile image well-formed all the same.
  return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace zentrik::cli
