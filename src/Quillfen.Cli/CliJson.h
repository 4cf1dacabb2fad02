// The program's one JSON mapping, fixed at build time: CreateRequestBody to
// its compact JSON text, members in declaration order, absent ones left out.
#pragma once

#include <string>

#include "CreateRequestBody.h"
#include "JsonWriter.h"

class CliJson {
 public:
  // The shared instance, built on first use.
  static const CliJson& Default();

  // The body's complete JSON text in UTF-8.
  std::string Serialize(const CreateRequestBody& body) const;

  void CreateRequestBodySerializeHandler(JsonWriter& writer, const CreateRequestBody& body) const;
  void StringArraySerializeHandler(JsonWriter& writer, const CreateRequestBody::TextList& list) const;

 private:
  CliJson() = default;
};
