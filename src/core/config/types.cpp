/*
 * Turns JSON text into a ModelConfig tree and back, driven by one field table per record type. The
 * JSON library sends its events to Reader, which keeps a stack of Frame objects, one for each open
 * container being read; the top frame routes each value to a read overload, and a container value
 * yields the next frame. Frames write straight into the tree through plain pointers, so the tree
 * must stay in place during the pass. Errors travel back as text, empty meaning success, and
 * Reader adds the line and column. Writing walks the same tables, so both directions share keys
 * and order.
 */
#include "core/config/types.h"

#include <fmt/format.h>

#include <cstddef>
#include <iterator>
#include <limits>
#include <memory>

#include "lib/text.h"

namespace core::config {
namespace {

using OJson = nlohmann::ordered_json;

// The file is read in one SAX pass straight into the records: a plain parse into a JSON value
// would silently keep the last of two repeated keys, and a pass also lets unknown values of any
// depth be skipped without being stored.

// One token of the SAX pass: a complete scalar, or the opening of an object or array.
struct Value {
  // The library reports a number without a minus sign as Unsigned and one with it as Integer; one
  // too large for 64 bits arrives as Float.
  enum Kind { Null, Boolean, Integer, Unsigned, Float, String, OpenObject, OpenArray };
  Kind kind;
  bool b = false;
  int64_t i = 0;
  uint64_t u = 0;
  std::string text;  // a string's content, or a floating-point number as written
};

// Names the offending value for an error message.
std::string unexpected(const Value& v) {
  switch (v.kind) {
    case Value::Null: return "null";
    case Value::Boolean: return fmt::format("boolean `{}`", v.b);
    case Value::Integer: return fmt::format("integer `{}`", v.i);
    case Value::Unsigned: return fmt::format("integer `{}`", v.u);
    case Value::Float: return fmt::format("floating point `{}`", v.text);
    // dump() adds the quotes and escapes control characters, so the message shows the string as
    // JSON.
    case Value::String: return "string " + nlohmann::json(v.text).dump();
    case Value::OpenObject: return "map";
    case Value::OpenArray: return "sequence";
  }
  return "value";
}

class Frame;
// The answer to one value. A default Step means a scalar was stored; a container that was accepted
// carries a frame, and one under an unknown key sets skip instead.
struct Step {
  std::string error;             // empty when the value was accepted
  std::unique_ptr<Frame> frame;  // the value is a container: this frame reads its contents
  bool skip = false;             // the value belongs to an unknown key and is dropped
};
Step failed(std::string error) {
  Step s;
  s.error = std::move(error);
  return s;
}
// For a number in place of a text this gives: invalid type: integer `5`, expected a string.
Step invalid_type(const Value& v, std::string_view expected) {
  return failed(fmt::format("invalid type: {}, expected {}", unexpected(v), expected));
}

// The reader of one open object or array.
class Frame {
 public:
  virtual ~Frame() = default;
  // Returns error text, empty when the key is accepted. List frames keep this default, because
  // array elements come without keys.
  virtual std::string key(std::string /*name*/) { return {}; }
  virtual Step value(Value& v) = 0;  // the next member or element begins
  virtual std::string close() = 0;   // the closing bracket
};

// Reading one value into its target; a container value hands back the frame that reads on.
Step read(std::string& target, Value& v);
Step read(bool& target, Value& v);
Step read(uint32_t& target, Value& v);
Step read(uint64_t& target, Value& v);
Step read(std::vector<std::string>& target, Value& v);
Step read(std::map<std::string, ModelInfo>& target, Value& v);
Step read(DownloadSpec& target, Value& v);
Step read(AuxiliaryModelConfig& target, Value& v);
Step read(ModelCapabilities& target, Value& v);
Step read(ModelInfo& target, Value& v);
Step read(LocalSTTConfig& target, Value& v);
Step read(CloudSTTConfig& target, Value& v);
Step read(STTConfig& target, Value& v);
Step read(PythonConfig& target, Value& v);
Step read(ModelConfig& target, Value& v);

// Optional fields: null (or a missing key) leaves them without value.
template <class T>
Step read(std::optional<T>& target, Value& v) {
  // Optional targets are the only ones that accept null; the other read overloads report it as an
  // invalid type.
  if (v.kind == Value::Null) {
    target.reset();
    return {};
  }
  // The value is created first and filled in place, because a container's frame keeps a pointer to
  // it after this call returns.
  target.emplace();
  return read(*target, v);
}

OJson write(const std::string& s) { return OJson(s); }
OJson write(bool b) { return OJson(b); }
OJson write(uint32_t n) { return OJson(n); }
OJson write(uint64_t n) { return OJson(n); }
OJson write(const std::vector<std::string>& list) {
  OJson a = OJson::array();
  for (const auto& s : list) a.push_back(s);
  return a;
}
// Declared ahead, like the read overloads, because the FIELD lambdas call them before their
// definitions.
OJson write(const std::map<std::string, ModelInfo>& models);
OJson write(const DownloadSpec& r);
OJson write(const AuxiliaryModelConfig& r);
OJson write(const ModelCapabilities& r);
OJson write(const ModelInfo& r);
OJson write(const LocalSTTConfig& r);
OJson write(const CloudSTTConfig& r);
OJson write(const STTConfig& r);
OJson write(const PythonConfig& r);
template <class T>
OJson write(const std::optional<T>& o) {
  // An absent value is written as an explicit null, which the optional read overload turns back
  // into no value.
  return o ? write(*o) : OJson(nullptr);
}

// ---- record descriptions

enum class Presence {
  Required,  // a missing key is an error; an array must reach it
  Optional,  // a missing key leaves no value, but an array must still hold its element
  Default,   // a missing key, or an array that stops before it, leaves the declared default
};

// One row of a record's table. The function pointers hide the member's type, so fields of
// different types fit in one vector.
template <class T>
struct Field {
  const char* key;
  Presence presence;
  Step (*read)(T&, Value&);
  OJson (*write)(const T&);
};

// The table for each record type. The order of its rows is part of the format: it fixes which
// array position feeds which member and the order of keys when writing. Inserting a row in the
// middle shifts the meaning of existing array-form records.
template <class T>
struct Schema;

// The member's own name becomes the JSON key, so renaming a struct member also renames the key in
// the file. The member's type selects the read and write overloads, and the lambdas capture
// nothing, which lets them convert to plain function pointers.
#define FIELD(T, member, presence)                                                       \
  Field<T> {                                                                             \
    #member, Presence::presence, [](T& t, Value& v) { return read(t.member, v); },       \
        [](const T& t) { return write(t.member); }                                       \
  }

// As an array, two elements are enough here, since the last row is Default.
template <>
struct Schema<DownloadSpec> {
  static constexpr const char* name = "DownloadSpec";
  static const std::vector<Field<DownloadSpec>>& fields() {
    static const std::vector<Field<DownloadSpec>> f = {
        FIELD(DownloadSpec, source, Required),
        FIELD(DownloadSpec, model_id, Required),
        FIELD(DownloadSpec, revision, Default),
    };
    return f;
  }
};

// With each row Default, both an empty object and an empty array are accepted and leave the
// declared defaults.
template <>
struct Schema<ModelCapabilities> {
  static constexpr const char* name = "ModelCapabilities";
  static const std::vector<Field<ModelCapabilities>>& fields() {
    static const std::vector<Field<ModelCapabilities>> f = {
        FIELD(ModelCapabilities, vad, Default),
        FIELD(ModelCapabilities, punc, Default),
        FIELD(ModelCapabilities, timestamps, Default),
        FIELD(ModelCapabilities, streaming, Default),
        FIELD(ModelCapabilities, languages, Default),
    };
    return f;
  }
};

template <>
struct Schema<AuxiliaryModelConfig> {
  static constexpr const char* name = "AuxiliaryModelConfig";
  static const std::vector<Field<AuxiliaryModelConfig>>& fields() {
    static const std::vector<Field<AuxiliaryModelConfig>> f = {
        FIELD(AuxiliaryModelConfig, type, Required),
        FIELD(AuxiliaryModelConfig, dir, Required),
        FIELD(AuxiliaryModelConfig, enabled, Default),
        FIELD(AuxiliaryModelConfig, download, Default),
        FIELD(AuxiliaryModelConfig, expected_artifacts, Default),
        FIELD(AuxiliaryModelConfig, expected_size_bytes, Default),
    };
    return f;
  }
};

// The last row that is not Default is capabilities, the ninth, so the array form needs at least
// nine elements, including the Default ones in between. The object form may leave those out.
template <>
struct Schema<ModelInfo> {
  static constexpr const char* name = "ModelInfo";
  static const std::vector<Field<ModelInfo>>& fields() {
    static const std::vector<Field<ModelInfo>> f = {
        FIELD(ModelInfo, id, Required),
        FIELD(ModelInfo, name, Default),
        FIELD(ModelInfo, revision, Default),
        FIELD(ModelInfo, type, Required),
        FIELD(ModelInfo, model_dir, Default),
        FIELD(ModelInfo, use_int8, Default),
        FIELD(ModelInfo, expected_artifacts, Required),
        FIELD(ModelInfo, expected_size_bytes, Required),
        FIELD(ModelInfo, capabilities, Required),
        FIELD(ModelInfo, description, Default),
        FIELD(ModelInfo, download, Default),
    };
    return f;
  }
};

// The array form must reach load_on_startup, the fifth row; from vad_dir on it may stop anywhere.
template <>
struct Schema<LocalSTTConfig> {
  static constexpr const char* name = "LocalSTTConfig";
  static const std::vector<Field<LocalSTTConfig>>& fields() {
    static const std::vector<Field<LocalSTTConfig>> f = {
        FIELD(LocalSTTConfig, pipeline, Required),
        FIELD(LocalSTTConfig, models, Required),
        FIELD(LocalSTTConfig, cache_dir, Default),
        FIELD(LocalSTTConfig, device, Required),
        FIELD(LocalSTTConfig, load_on_startup, Required),
        FIELD(LocalSTTConfig, vad_dir, Default),
        FIELD(LocalSTTConfig, punc_dir, Default),
        FIELD(LocalSTTConfig, enable_vad, Default),
        FIELD(LocalSTTConfig, enable_punc, Default),
        FIELD(LocalSTTConfig, enable_filler_filter, Default),
        FIELD(LocalSTTConfig, vad, Default),
        FIELD(LocalSTTConfig, punc, Default),
        FIELD(LocalSTTConfig, timestamp, Default),
    };
    return f;
  }
};

// The two forms differ: an object holding just enabled passes, while a one-element array fails
// with invalid length 1, because provider is Optional and needs its place filled, if only with
// null.
template <>
struct Schema<CloudSTTConfig> {
  static constexpr const char* name = "CloudSTTConfig";
  static const std::vector<Field<CloudSTTConfig>>& fields() {
    static const std::vector<Field<CloudSTTConfig>> f = {
        FIELD(CloudSTTConfig, enabled, Required),
        FIELD(CloudSTTConfig, provider, Optional),
    };
    return f;
  }
};

template <>
struct Schema<STTConfig> {
  static constexpr const char* name = "STTConfig";
  static const std::vector<Field<STTConfig>>& fields() {
    static const std::vector<Field<STTConfig>> f = {
        FIELD(STTConfig, provider, Required),
        FIELD(STTConfig, selected_model, Optional),
        FIELD(STTConfig, local, Required),
        FIELD(STTConfig, cloud, Required),
    };
    return f;
  }
};

template <>
struct Schema<PythonConfig> {
  static constexpr const char* name = "PythonConfig";
  static const std::vector<Field<PythonConfig>>& fields() {
    static const std::vector<Field<PythonConfig>> f = {
        FIELD(PythonConfig, env_type, Required),
        FIELD(PythonConfig, root_dir, Required),
        FIELD(PythonConfig, version, Optional),
    };
    return f;
  }
};

// The root record. In array form python needs a null placeholder when it has no value, so that stt
// stays the third element.
template <>
struct Schema<ModelConfig> {
  static constexpr const char* name = "ModelConfig";
  static const std::vector<Field<ModelConfig>>& fields() {
    static const std::vector<Field<ModelConfig>> f = {
        FIELD(ModelConfig, version, Required),
        FIELD(ModelConfig, python, Optional),
        FIELD(ModelConfig, stt, Required),
    };
    return f;
  }
};

#undef FIELD

// ---- frames

// A record given as an object (keys by name) or as an array (values in declaration order).
template <class T>
class RecordFrame final : public Frame {
 public:
  // The target is borrowed, not owned. seen_ runs parallel to the field table and serves the
  // object form; index_ serves the array form.
  RecordFrame(T* target, bool object_form)
      : target_(target), object_form_(object_form), seen_(fields().size(), false) {}

  // Remembers which row the coming value belongs to, so it has to run before value() for each
  // member.
  std::string key(std::string name) override {
    for (std::size_t i = 0; i < fields().size(); ++i) {
      if (name != fields()[i].key) continue;
      // A second occurrence fails before its value is read, so it cannot overwrite the first.
      if (seen_[i]) return fmt::format("duplicate field `{}`", name);
      seen_[i] = true;
      pending_ = i;
      return {};
    }
    // An unknown key is not an error, and repeats of one go unnoticed; value() then asks for the
    // value to be dropped.
    pending_ = kUnknown;
    return {};
  }

  Step value(Value& v) override {
    std::size_t i;
    if (object_form_) {
      if (pending_ == kUnknown) {
        Step s;
        s.skip = true;
        return s;
      }
      i = pending_;
    } else {
      // Fails at the first surplus element, so the reported length is the position reached and not
      // the array's full length: a fourth element for DownloadSpec gives invalid length 4, even if
      // more follow.
      if (index_ >= fields().size()) return failed(fmt::format("invalid length {}, expected {}", index_ + 1, expected()));
      i = index_++;
    }
    return fields()[i].read(*target_, v);
  }

  std::string close() override {
    if (object_form_) {
      // Stops at the first gap in table order, so one missing key is named even when several are
      // absent. Optional and Default rows pass unseen.
      for (std::size_t i = 0; i < fields().size(); ++i)
        if (fields()[i].presence == Presence::Required && !seen_[i])
          return fmt::format("missing field `{}`", fields()[i].key);
      return {};
    }
    // index_ now equals the number of elements taken.
    if (index_ < shortest_array()) return fmt::format("invalid length {}, expected {}", index_, expected());
    return {};
  }

 private:
  static constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);
  static const std::vector<Field<T>>& fields() { return Schema<T>::fields(); }
  // One past the last row that is not Default. For ModelInfo the last such row has index 8, so the
  // result is 9; a table of Default rows alone gives 0.
  static std::size_t shortest_array() {
    std::size_t n = 0;
    for (std::size_t i = 0; i < fields().size(); ++i)
      if (fields()[i].presence != Presence::Default) n = i + 1;
    return n;
  }
  static std::string expected() { return fmt::format("struct {} with {} elements", Schema<T>::name, fields().size()); }

  T* target_;
  bool object_form_;
  std::vector<bool> seen_;
  std::size_t pending_ = kUnknown;
  std::size_t index_ = 0;
};

class StringListFrame final : public Frame {
 public:
  explicit StringListFrame(std::vector<std::string>* target) : target_(target) {}
  Step value(Value& v) override {
    // The element is added before it is read. A string is complete after one value, so no frame
    // keeps a pointer that later growth of the vector would invalidate.
    target_->emplace_back();
    return read(target_->back(), v);
  }
  std::string close() override { return {}; }

 private:
  std::vector<std::string>* target_;
};

// The model catalogue: a repeated model key replaces the earlier entry.
class ModelMapFrame final : public Frame {
 public:
  explicit ModelMapFrame(std::map<std::string, ModelInfo>* target) : target_(target) {}
  std::string key(std::string name) override {
    pending_ = std::move(name);
    return {};
  }
  Step value(Value& v) override {
    // Map nodes do not move when others are inserted, so the frame's pointer to this entry stays
    // good.
    ModelInfo& entry = (*target_)[pending_];
    // Resetting first keeps fields of an earlier entry with the same key from mixing into the new
    // one; the new frame also checks its required keys afresh.
    entry = ModelInfo{};
    return read(entry, v);
  }
  std::string close() override { return {}; }

 private:
  std::map<std::string, ModelInfo>* target_;
  std::string pending_;
};

// Accepts either bracket and lets the frame remember which one opened the record. Nothing is
// filled yet: the members arrive through later events.
template <class T>
Step read_record(T& target, Value& v) {
  if (v.kind != Value::OpenObject && v.kind != Value::OpenArray)
    return invalid_type(v, fmt::format("struct {}", Schema<T>::name));
  Step s;
  s.frame = std::make_unique<RecordFrame<T>>(&target, v.kind == Value::OpenObject);
  return s;
}

Step read(std::string& target, Value& v) {
  if (v.kind != Value::String) return invalid_type(v, "a string");
  // Takes the text out of the token, so v must not be used for its content afterwards.
  target = std::move(v.text);
  return {};
}

Step read(bool& target, Value& v) {
  if (v.kind != Value::Boolean) return invalid_type(v, "a boolean");
  target = v.b;
  return {};
}

// Separates a number out of range from a value of the wrong type. For u32, 4294967295 is stored,
// 4294967296 and -1 give an invalid value, and 1.0 gives an invalid type because it arrives as
// Float.
template <class U>
Step read_unsigned(U& target, const Value& v, const char* expected) {
  constexpr uint64_t kMax = std::numeric_limits<U>::max();
  if (v.kind == Value::Unsigned && v.u <= kMax) {
    target = static_cast<U>(v.u);
    return {};
  }
  if (v.kind == Value::Integer && v.i >= 0 && static_cast<uint64_t>(v.i) <= kMax) {  // "-0"
    target = static_cast<U>(v.i);
    return {};
  }
  if (v.kind == Value::Unsigned || v.kind == Value::Integer)
    return failed(fmt::format("invalid value: {}, expected {}", unexpected(v), expected));
  return invalid_type(v, expected);
}
Step read(uint32_t& target, Value& v) { return read_unsigned(target, v, "u32"); }
Step read(uint64_t& target, Value& v) { return read_unsigned(target, v, "u64"); }

Step read(std::vector<std::string>& target, Value& v) {
  if (v.kind != Value::OpenArray) return invalid_type(v, "a sequence");
  // A list in the file replaces the declared default as a whole, so an empty array yields an empty
  // list.
  target.clear();
  Step s;
  s.frame = std::make_unique<StringListFrame>(&target);
  return s;
}

Step read(std::map<std::string, ModelInfo>& target, Value& v) {
  if (v.kind != Value::OpenObject) return invalid_type(v, "a map");
  target.clear();
  Step s;
  s.frame = std::make_unique<ModelMapFrame>(&target);
  return s;
}

Step read(DownloadSpec& t, Value& v) { return read_record(t, v); }
Step read(AuxiliaryModelConfig& t, Value& v) { return read_record(t, v); }
Step read(ModelCapabilities& t, Value& v) { return read_record(t, v); }
Step read(ModelInfo& t, Value& v) { return read_record(t, v); }
Step read(LocalSTTConfig& t, Value& v) { return read_record(t, v); }
Step read(CloudSTTConfig& t, Value& v) { return read_record(t, v); }
Step read(STTConfig& t, Value& v) { return read_record(t, v); }
Step read(PythonConfig& t, Value& v) { return read_record(t, v); }
Step read(ModelConfig& t, Value& v) { return read_record(t, v); }

// Writes every row, including values equal to their defaults. The ordered object keeps table
// order, so the output does not depend on how the source file was arranged.
template <class T>
OJson write_record(const T& record) {
  OJson o = OJson::object();
  for (const auto& f : Schema<T>::fields()) o[f.key] = f.write(record);
  return o;
}
OJson write(const DownloadSpec& r) { return write_record(r); }
OJson write(const AuxiliaryModelConfig& r) { return write_record(r); }
OJson write(const ModelCapabilities& r) { return write_record(r); }
OJson write(const ModelInfo& r) { return write_record(r); }
OJson write(const LocalSTTConfig& r) { return write_record(r); }
OJson write(const CloudSTTConfig& r) { return write_record(r); }
OJson write(const STTConfig& r) { return write_record(r); }
OJson write(const PythonConfig& r) { return write_record(r); }
OJson write(const std::map<std::string, ModelInfo>& models) {
  OJson o = OJson::object();
  // Entries come out sorted by key, the order of std::map, not in the order of the file.
  for (const auto& [key, info] : models) o[key] = write(info);
  return o;
}

// ---- the SAX pass

// Walks the text and counts the bytes the JSON lexer has taken, so that every event can be
// placed at a line and column.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // The counter lives outside the iterator, so copies made by the JSON library add to the same
  // total that Reader looks at.
  CountingIterator(const char* p, std::size_t* taken) : p_(p), taken_(taken) {}
  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    ++*taken_;
    return *this;
  }
  CountingIterator operator++(int) {
    // Goes through the prefix form, so the byte is counted once.
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  // Position alone decides equality; the shared counter plays no part in finding the end.
  bool operator==(const CountingIterator& o) const { return p_ == o.p_; }
  bool operator!=(const CountingIterator& o) const { return p_ != o.p_; }

 private:
  const char* p_;
  std::size_t* taken_;
};

// The event handler handed to the JSON library. Each callback returns true to go on or false to
// end the pass, and every false comes with error_ set.
class Reader {
 public:
  using json = nlohmann::json;
  Reader(std::string_view text, const std::size_t& taken, ModelConfig& root) : text_(text), taken_(taken), root_(root) {}

  bool null() { return scalar(Value{Value::Null}); }
  bool boolean(bool b) {
    Value v{Value::Boolean};
    v.b = b;
    return scalar(v);
  }
  bool number_integer(json::number_integer_t i) {
    Value v{Value::Integer};
    v.i = i;
    // Numbers pass their own position because the lexer has to look at the following character to
    // know that a number has ended.
    return scalar(v, number_end());
  }
  bool number_unsigned(json::number_unsigned_t u) {
    Value v{Value::Unsigned};
    v.u = u;
    return scalar(v, number_end());
  }
  bool number_float(json::number_float_t, const json::string_t& literal) {
    Value v{Value::Float};
    v.text = literal;
    return scalar(v, number_end());
  }
  bool string(json::string_t& s) {
    Value v{Value::String};
    v.text = std::move(s);
    return scalar(v);
  }
  // Required by the library's handler interface; JSON text has no binary values.
  bool binary(json::binary_t&) { return fail("binary data is not JSON", taken_); }
  bool start_object(std::size_t) { return open(Value{Value::OpenObject}); }
  bool start_array(std::size_t) { return open(Value{Value::OpenArray}); }
  bool key(json::string_t& name) {
    // Keys inside a dropped container must not reach the top frame, which belongs to the record
    // around it.
    if (skip_depth_ > 0) return true;
    return check(frames_.back()->key(std::move(name)), taken_);
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  // Uses the position the library reports instead of taken_, since this is the lexer's or parser's
  // own failure.
  bool parse_error(std::size_t position, const std::string& /*last_token*/, const nlohmann::detail::exception& ex) {
    return fail(syntax_message(ex.what()), position);
  }

  const std::string& error() const { return error_; }

 private:
  // The lexer reads one character past a number (unless the text ends there).
  std::size_t number_end() const {
    std::size_t end = std::min(taken_, text_.size());
    // For {"a":12} the lexer has taken 8 bytes when it reports 12; the last one is the closing
    // brace, so the end becomes 7. At the end of the text the last byte is a digit and stays
    // counted.
    if (end > 0 && std::string_view("0123456789+-.eE").find(text_[end - 1]) == std::string_view::npos) --end;
    return end;
  }

  // The stack is empty just for the outermost value, which goes to the root record; a scalar there
  // fails as an invalid type.
  Step begin(Value& v) {
    if (frames_.empty()) return read(root_, v);
    return frames_.back()->value(v);
  }

  bool scalar(Value v, std::size_t at = static_cast<std::size_t>(-1)) {
    if (skip_depth_ > 0) return true;
    Step s = begin(v);
    // A scalar under an unknown key needs no handling of its own: its Step has no error and
    // nothing was stored.
    return check(s.error, at == static_cast<std::size_t>(-1) ? taken_ : at);
  }

  bool open(Value v) {
    if (skip_depth_ > 0) {
      // Counts nesting inside a dropped value. For an unknown key holding {"y":[1]} the depth goes
      // 1, 2, 1, 0, and normal reading resumes at 0.
      ++skip_depth_;
      return true;
    }
    Step s = begin(v);
    if (!check(s.error, taken_)) return false;
    if (s.skip) {
      skip_depth_ = 1;
    } else {
      // The frame is set here: a read overload given an opening bracket either fails or supplies
      // one.
      frames_.push_back(std::move(s.frame));
    }
    return true;
  }

  bool close() {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    // The frame has to judge its contents before it is popped and destroyed. Objects and arrays
    // share this path because the parser has already matched the brackets.
    std::string e = frames_.back()->close();
    frames_.pop_back();
    return check(e, taken_);
  }

  bool check(const std::string& e, std::size_t at) { return e.empty() ? true : fail(e, at); }

  bool fail(const std::string& message, std::size_t at) {
    // Returning false ends the pass, so the first error is the one kept.
    error_ = fmt::format("{} at {}", message, location(at));
    return false;
  }

  // "line L column C" of the last character taken; columns count characters, not bytes.
  std::string location(std::size_t taken) const {
    // Keeps the scan inside the text even if the reported position lies past its end.
    taken = std::min(taken, text_.size());
    std::size_t line = 1;
    std::size_t column = 0;
    for (std::size_t k = 0; k < taken; ++k) {
      auto c = static_cast<unsigned char>(text_[k]);
      if (c == '\n') {
        ++line;
        // UTF-8 continuation bytes have the form 10xxxxxx; leaving them out makes a three-byte
        // character count as one column.
        column = 0;
      } else if ((c & 0xC0) != 0x80) {
        ++column;
      }
    }
    return fmt::format("line {} column {}", line, column);
  }

  // The lexer's own description, without its exception prefix and position (ours follows).
  static std::string syntax_message(std::string what) {
    // The exception's bracketed tag spells parse_error with an underscore, so this search finds
    // the phrase after it. The first colon and space from there end the library's own line and
    // column.
    auto at = what.find("parse error");
    if (at != std::string::npos) {
      auto colon = what.find(": ", at);
      if (colon != std::string::npos) what = what.substr(colon + 2);
    }
    // A token cut inside a multi-byte character would make the message itself invalid text.
    if (!lib::is_valid_utf8(what)) {
      auto last = what.find("; last read");
      // Without the marker, last is npos and the text stays whole; if it is still invalid, the
      // fixed wording below takes over.
      what = what.substr(0, last);
      if (!lib::is_valid_utf8(what)) what = "syntax error";
    }
    return what;
  }

  std::string_view text_;
  // A reference to the live counter, so each callback sees how far the lexer has come at that
  // moment.
  const std::size_t& taken_;
  ModelConfig& root_;
  // Innermost container last. Containers being skipped have no frame here and are tracked by
  // skip_depth_ alone.
  std::vector<std::unique_ptr<Frame>> frames_;
  std::size_t skip_depth_ = 0;
  std::string error_;
};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

lib::Result<ModelConfig, std::string> parse_model_config(std::string_view text) {
  // The JSON library would skip a byte-order mark; the file format does not allow one.
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) return lib::fail("expected value at line 1 column 1");
  // Declared before the reader and both iterators, which all refer to this one counter.
  std::size_t taken = 0;
  ModelConfig config;
  Reader reader(text, taken, config);
  CountingIterator first(text.data(), &taken);
  CountingIterator last(text.data() + text.size(), &taken);
  // Strict mode makes anything but whitespace after the root value an error, and comments are
  // rejected too.
  bool ok = nlohmann::json::sax_parse(first, last, &reader, nlohmann::json::input_format_t::json,
                                      /*strict=*/true, /*ignore_comments=*/false);
  // The partly filled tree is discarded here, so callers never get half a configuration.
  if (!ok) return lib::fail(reader.error());
  return config;
}

// Key order follows the tables, and the result uses the object form for each record, which
// parse_model_config reads.
nlohmann::ordered_json to_json(const ModelConfig& config) { return write_record(config); }

}  // namespace core::config
