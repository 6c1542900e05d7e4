// An object written member by member in the order given, each value by its own codec, so
// that a record inside keeps its declaration order: the same bytes as write_text gives it.
// Event payloads that carry records are made so, where a JSON value would list the
// record's members by name.
//
//   std::string payload = ObjectText().member("group", group).take();
#pragma once

#include <string>
#include <string_view>

#include "json/io.hpp"

namespace vexorant::json {

class ObjectText {
 public:
  ObjectText() { writer_.begin_object(); }

  template <class T>
  ObjectText& member(std::string_view name, const T& value) {
    writer_.key(name);
    codec_for<T>::write(writer_, value);
    return *this;
  }

  std::string take() {
    writer_.end_object();
    return writer_.take();
  }

 private:
  Writer writer_;
};

}  // namespace vexorant::json
