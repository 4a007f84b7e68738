/*
 * Builds JSON text by appending to one string. Keys and values first pass through Separate, which
 * decides on the comma from a stack with one flag per open container. Begin calls push a flag and
 * End calls pop it, so callers must pair them, and Key sets a flag that spares its value the
 * comma.
 */
#include "testing/kvrdump/json_writer.h"

#include <cmath>
#include <cstdio>

namespace kvrdump {

std::string JsonEscape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is
                // signed and would be escaped as control characters.
                if (static_cast<unsigned char>(c) < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    return out;
}

void JsonWriter::Separate() {
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    // At the top level the stack is empty and no comma is written. In [1,2] the first number
    // clears the flag and the second finds it cleared.
    if (!m_first.empty()) {
        if (!m_first.back()) m_out += ',';
        m_first.back() = false;
    }
}

JsonWriter& JsonWriter::BeginObject() {
    // Runs before the push, so the comma belongs to the enclosing container.
    Separate();
    m_out += '{';
    m_first.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::EndObject() {
    m_out += '}';
    m_first.pop_back();
    return *this;
}

JsonWriter& JsonWriter::BeginArray() {
    Separate();
    m_out += '[';
    m_first.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::EndArray() {
    m_out += ']';
    m_first.pop_back();
    return *this;
}

JsonWriter& JsonWriter::Key(std::string_view key) {
    Separate();
    m_out += '"' + JsonEscape(key) + "\":";
    m_afterKey = true;
    return *this;
}

JsonWriter& JsonWriter::String(std::string_view utf8) {
    Separate();
    m_out += '"' + JsonEscape(utf8) + '"';
    return *this;
}

JsonWriter& JsonWriter::Number(int64_t value) {
    Separate();
    m_out += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::Number(double value) {
    Separate();
    // JSON has no notation for NaN or infinity.
    if (!std::isfinite(value)) {
        m_out += "null";
    } else {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.9g", value);
        m_out += buf;
    }
    return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
    Separate();
    m_out += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::Null() {
    Separate();
    m_out += "null";
    return *this;
}

}  // namespace kvrdump
