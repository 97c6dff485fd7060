// Template definitions of json_reader.hpp; include that header, not this one.
#pragma once

#include <cassert>
#include <functional>
#include <tuple>

namespace parlune::json {

namespace detail {

// Reads field `index` of the structure being decoded from `value`; a message on failure.
struct FieldSink {
  // Points at the `read` lambda in decode_struct's frame, so a sink must not be kept past the
  // walk_struct call it was made for.
  void* context;
  // An empty result means the field was stored; a string is the error message.
  std::optional<std::string> (*read)(void* context, std::size_t index, const Value& value);
};

// The shape-driven walk shared by every decode_struct: kind, length, unknown, duplicate and
// missing checks, calling `sink` for each field found.
std::optional<std::string> walk_struct(const Value& value, const StructShape& shape,
                                       std::span<const bool> required, FieldSink sink);

// Only `required` sets is_required. `optional` turns null into nullopt, while `defaulted` has no
// null case: a null that is present goes to the decoder like any other value.
enum class FieldKind { required, optional, defaulted };

template <FieldKind K, class S, class M, class F>
struct FieldReader {
  static constexpr bool is_required = K == FieldKind::required;

  M S::*member;
  F decode;

  std::optional<std::string> read(const Value& value, S& out) const {
    if constexpr (K == FieldKind::optional) {
      // Checked before decoding, so the decoder of an optional field never sees null and need not
      // accept it.
      if (value.is_null()) {
        out.*member = std::nullopt;
        return std::nullopt;
      }
    }
    auto decoded = std::invoke(decode, value);
    if (!decoded) return std::move(decoded.error());
    // Reached only after a successful decode; on an error the member keeps the value it had.
    out.*member = std::move(*decoded);
    return std::nullopt;
  }
};

template <class S, class Tuple, std::size_t... I>
std::optional<std::string> read_field_at(std::size_t index, const Value& value, S& out,
                                         const Tuple& fields, std::index_sequence<I...>) {
  std::optional<std::string> error;
  (void)((index == I && (error = std::get<I>(fields).read(value, out), true)) || ...);
  return error;
}

}  // namespace detail

template <class F>
constexpr auto nullable(F decode) {
  return [decode = std::move(decode)](const Value& value) -> Result<std::optional<Decoded<F>>> {
    if (value.is_null()) return std::optional<Decoded<F>>{};
    auto decoded = std::invoke(decode, value);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    return std::optional<Decoded<F>>{std::move(*decoded)};
  };
}

template <class F>
constexpr auto array_of(F decode) {
  return [decode = std::move(decode)](const Value& value) -> Result<std::vector<Decoded<F>>> {
    const Array* array = value.if_array();
    if (array == nullptr) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<Decoded<F>> out;
    out.reserve(array->size());
    for (const Value& element : *array) {
      // The first element that fails ends the loop; its error is returned unchanged, without the
      // element's position, and the items decoded so far are dropped.
      auto decoded = std::invoke(decode, element);
      if (!decoded) return std::unexpected(std::move(decoded.error()));
      out.push_back(std::move(*decoded));
    }
    return out;
  };
}

template <class F>
constexpr auto entries_of(F decode) {
  using Entries = std::vector<std::pair<std::string, Decoded<F>>>;
  // Entries keep the object's iteration order, and keys are not compared here, so a key that
  // occurs twice gives two entries.
  return [decode = std::move(decode)](const Value& value) -> Result<Entries> {
    const Object* object = value.if_object();
    if (object == nullptr) return std::unexpected(invalid_type(value, "a map"));
    Entries out;
    out.reserve(object->size());
    for (const Member& member : *object) {
      auto decoded = std::invoke(decode, member.value);
      if (!decoded) return std::unexpected(std::move(decoded.error()));
      out.emplace_back(member.key, std::move(*decoded));
    }
    return out;
  };
}

template <class E>
Result<E> decode_enum(const Value& value, std::span<const std::string_view> names) {
  auto index = decode_variant_index(value, names);
  if (!index) return std::unexpected(std::move(index.error()));
  // The position in `names` becomes the enumerator's value, so `names` must follow the
  // enumerators, numbered from 0 without gaps: a match on the second name gives static_cast<E>(1).
  return static_cast<E>(*index);
}

template <class S, class M, class F>
constexpr auto required_field(M S::*member, F decode) {
  return detail::FieldReader<detail::FieldKind::required, S, M, F>{member, std::move(decode)};
}

template <class S, class M, class F>
constexpr auto optional_field(M S::*member, F decode) {
  return detail::FieldReader<detail::FieldKind::optional, S, M, F>{member, std::move(decode)};
}

template <class S, class M, class F>
constexpr auto defaulted_field(M S::*member, F decode) {
  return detail::FieldReader<detail::FieldKind::defaulted, S, M, F>{member, std::move(decode)};
}

template <class S, class... Fields>
Result<S> decode_struct(const Value& value, const StructShape& shape, const Fields&... fields) {
  // Readers are found by position, so `fields` must also be in the order of shape.fields; this
  // checks the count only, and only in builds with assertions.
  assert(shape.fields.size() == sizeof...(Fields));
  static constexpr std::array<bool, sizeof...(Fields)> required{Fields::is_required...};
  // Value-initialised, so a field that no reader stores keeps its member initialiser, or zero or
  // empty without one.
  S out{};
  const auto readers = std::forward_as_tuple(fields...);
  auto read = [&](std::size_t index, const Value& field) {
    return detail::read_field_at(index, field, out, readers, std::index_sequence_for<Fields...>{});
  };
  using Read = decltype(read);
  // A lambda without captures converts to a plain function pointer; the captured state travels
  // through `context` and is cast back to its real type here.
  const detail::FieldSink sink{&read, [](void* context, std::size_t index, const Value& field) {
                                 return (*static_cast<Read*>(context))(index, field);
                               }};
  if (auto error = detail::walk_struct(value, shape, required, sink))
    return std::unexpected(std::move(*error));
  return out;
}

template <class F>
Result<Decoded<F>> parse_and_decode(std::string_view text, const F& decode) {
  auto parsed = parse(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // The parsed tree is destroyed on return, so the decoded result must not point into it.
  return std::invoke(decode, *parsed);
}

}  // namespace parlune::json
