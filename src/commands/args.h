#pragma once
// A command's arguments: the one JSON reader with the refusal texts of the command edge. A
// required argument must be present and of its kind; an optional one is absent when missing or
// null (lib/json_reader.h).
#include <functional>
#include <string>
#include <string_view>

#include "lib/error.h"
#include "lib/json_reader.h"

namespace commands {

using Json = lib::Json;
// A command's answer: its JSON value, or the error text that rejects the call.
using Answer = lib::Result<Json, std::string>;
// Test seam (Dispatcher::probe_handler): stands in for one command's handler behind the same
// argument reading and receives, as a JSON array, the values the handler would have been given
// (the injected `state`, `app` and argument reader left out, an absent optional as null).
using HandlerProbe = std::function<Answer(const Json& values)>;
// Thrown by a reader; the dispatcher turns it into the call's rejection text.
using ArgumentError = lib::ArgumentError;

class Args : public lib::JsonReader {
 public:
  Args(std::string_view command, const Json& object, const HandlerProbe* probe = nullptr);

  using lib::JsonReader::refuse;
  // Rejects the call for a record field that the record's reader refused: "invalid args `<key>`
  // for command `<command>`: <why>".
  [[noreturn]] void refuse(const char* key, std::string_view why) const;
  // A reader of the fields of the record argument `key`, worded by `fields`; what it refuses
  // rejects the call as a bad `key`.
  lib::JsonReader record_fields(const char* key, const Json& record, lib::Wording fields) const;

  std::string_view command() const { return command_; }
  const HandlerProbe* probe() const { return probe_; }

 private:
  std::string_view command_;
  const HandlerProbe* probe_;
};

}  // namespace commands
