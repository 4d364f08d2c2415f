/*
 * Words the refusals of a command's argument reader. The base lib::JsonReader finds the fault and
 * hands it as a Refusal to the constructor's lambda, which joins why and refusal_text into one
 * sentence. Faults found elsewhere go through refuse, which throws ArgumentError, or through
 * record_fields, whose reader blames the enclosing argument.
 */
#include "commands/args.h"

#include <fmt/format.h>

namespace commands {
namespace {

using lib::Refusal;
using lib::Want;

const char* wanted(Want want) {
  switch (want) {
    case Want::String: return "a string";
    case Want::Boolean: return "a boolean";
    case Want::I32: return "i32";
    case Want::I64: return "i64";
    case Want::U64: return "u64";
    case Want::U32: return "u32";
    case Want::Record: return "a record (an object or an array)";
    default: return "a value";
  }
}

// Why a command's argument was refused, after "invalid args `<key>` for command `<command>`: ".
std::string why(std::string_view command, const Refusal& r) {
  // These three return before r.value is dereferenced below, so the remaining problems must carry
  // a value. With `name` missing, greet is refused as "invalid args `name` for command `greet`:
  // command greet missing required key name".
  switch (r.problem) {
    case Refusal::Problem::NotAnObject: return "the arguments are not a JSON object";
    case Refusal::Problem::Missing: return fmt::format("command {} missing required key {}", command, r.key);
    case Refusal::Problem::Null: return "null is not allowed for a required argument";
    default: break;
  }
  if (r.want == Want::I32 || r.want == Want::I64 || r.want == Want::U64)
    return fmt::format("invalid value: {} {}, expected {}", lib::kind_of(*r.value), r.value->dump(), wanted(r.want));
  return fmt::format("invalid type: {}, expected {}", lib::kind_of(*r.value), wanted(r.want));
}

std::string refusal_text(std::string_view command, const char* key, std::string_view why) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, why);
}

}  // namespace

Args::Args(std::string_view command, const Json& object, const HandlerProbe* probe)
    : lib::JsonReader(object, [command](const Refusal& r) { return refusal_text(command, r.key, why(command, r)); }),
      command_(command),
      probe_(probe) {}

void Args::refuse(const char* key, std::string_view why) const { throw ArgumentError(refusal_text(command_, key, why)); }

// The lambda holds command_ as a view and key as a bare pointer, so the text behind both must
// outlive the returned reader.
lib::JsonReader Args::record_fields(const char* key, const Json& record, lib::Wording fields) const {
  return lib::JsonReader(record, [command = command_, key, fields = std::move(fields)](const Refusal& r) {
    return refusal_text(command, key, fields(r));
  });
}

}  // namespace commands
