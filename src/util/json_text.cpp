/*
 * Writes JSON values as compact text and reads JSON text under limits. For reading, nlohmann's
 * parser sends its events to BoundedDomBuilder, which checks the limits and passes them on to the
 * library's own tree builder. An event that returns false ends the parse.
 */
#include "util/json_text.h"

namespace sv {
namespace {

// Builds the value as nlohmann's own reader does, but refuses (and so ends
// the parse) at the first container deeper than the limit or the first value
// beyond the budget.
class BoundedDomBuilder {
public:
    // The false turns exceptions off, so malformed text makes sax_parse() return false instead of
    // throwing.
    BoundedDomBuilder(Json& root, JsonLimits limits) : dom_(root, false), limits_(limits) {}

    bool null() { return count() && dom_.null(); }
    bool boolean(bool value) { return count() && dom_.boolean(value); }
    bool number_integer(Json::number_integer_t value) { return count() && dom_.number_integer(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return count() && dom_.number_unsigned(value); }
    bool number_float(Json::number_float_t value, const Json::string_t& text) {
        return count() && dom_.number_float(value, text);
    }
    bool string(Json::string_t& value) { return count() && dom_.string(value); }
    bool binary(Json::binary_t& value) { return count() && dom_.binary(value); }
    // Keys use up the budget too: {"a":1} costs three, for the object, the key and the number.
    bool key(Json::string_t& value) { return count() && dom_.key(value); }
    bool start_object(std::size_t size) { return open() && dom_.start_object(size); }
    bool end_object() {
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t size) { return open() && dom_.start_array(size); }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& error) {
        return dom_.parse_error(position, token, error);
    }

private:
    bool count() { return ++nodes_ <= limits_.max_nodes; }
    // The outermost container has depth 1, so a limit of 64 refuses the 65th level. The check runs
    // before the tree builder sees the container.
    bool open() { return count() && ++depth_ <= limits_.max_depth; }

    nlohmann::detail::json_sax_dom_parser<Json> dom_;
    JsonLimits limits_;
    std::size_t nodes_ = 0;
    std::size_t depth_ = 0;
};

}  // namespace

std::string json_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string json_quote(std::string_view text) {
    return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json parse_json_within(std::string_view text, JsonLimits limits) {
    Json value;
    BoundedDomBuilder builder(value, limits);
    const bool whole = Json::sax_parse(text.begin(), text.end(), &builder);
    // Drops the partly built value. The text "null" gives the same result as a failure.
    if (!whole) return Json();
    return value;
}

}  // namespace sv
