#pragma once
// A small streaming JSON writer for the inspection tool's output.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvrdump {

class JsonWriter {
public:
    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();
    JsonWriter& Key(std::string_view key);
    JsonWriter& String(std::string_view utf8);
    JsonWriter& Number(int64_t value);
    JsonWriter& Number(double value);
    JsonWriter& Bool(bool value);
    JsonWriter& Null();
    const std::string& Text() const { return m_out; }

private:
    void Separate();
    std::string m_out;
    std::vector<bool> m_first;  // per open container: no member written yet
    bool m_afterKey = false;
};

// Escapes UTF-8 text for a JSON string (without the quotes).
std::string JsonEscape(std::string_view utf8);

}  // namespace kvrdump
