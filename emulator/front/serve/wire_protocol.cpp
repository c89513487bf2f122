/*
 * Translates between the bytes on the WebSocket and the program's own types, keeping no state
 * between calls. An incoming message is checked for size, then split by kind: a binary one is a
 * state file behind its kind byte, a text one is parsed as JSON and sent by its "t" to a function
 * that checks its members before reading them. Whatever does not fit ends in a WireError. Outgoing
 * text is built with JsonObject, whose values must already be valid JSON when they are passed to
 * raw().
 */
#include "front/serve/wire_protocol.h"

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <iterator>

#include "front/media/panel_picture.h"
#include "front/serve/json_value.h"
#include "history/state_file.h"

namespace ev40 {

namespace {

// Members appended one by one: {"t":"status","seconds":1.5,...}.
class JsonObject {
public:
    // Writing "t" first means the object is never empty, so done() only has to add the closing
    // brace.
    explicit JsonObject(std::string_view type) { raw("t", json_quote_bytes(type)); }
    JsonObject& text(std::string_view key, std::string_view value) { return raw(key, json_quote_bytes(value)); }
    // Seventeen significant digits bring a double back exactly when the page parses it. The value
    // must be finite, as JSON has no form for infinity or NaN.
    JsonObject& number(std::string_view key, double value)
    {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.17g", value);
        return raw(key, buf);
    }
    JsonObject& flag(std::string_view key, bool value) { return raw(key, value ? "true" : "false"); }
    // The other members end up here. The key is quoted but json is inserted as it stands, so the
    // caller answers for its syntax.
    JsonObject& raw(std::string_view key, std::string_view json)
    {
        out_ += out_.empty() ? "{" : ",";
        out_ += json_quote_bytes(key);
        out_ += ':';
        out_ += json;
        return *this;
    }
    std::string done() const { return out_ + "}"; }

private:
    std::string out_;
};

std::string text_array(const std::vector<std::string>& items)
{
    std::string out = "[";
    // A length above 1 means something follows the bracket. Even an empty item adds its two
    // quotes, so the test holds for it.
    for (const std::string& item : items) out += (out.size() > 1 ? "," : "") + json_quote_bytes(item);
    return out + "]";
}

std::string colour(Rgb c)
{
    // Room for "#", six hex digits and the NUL: 255, 128, 0 becomes "#ff8000".
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.r, c.g, c.b);
    return buf;
}

// The schema of one message: the members it must have beside "t", and those it may have.
void check_members(const JsonValue& v, const std::string& type, std::initializer_list<const char*> required,
                   std::initializer_list<const char*> optional = {})
{
    // Checks presence only; the types and ranges are left to the readers below.
    for (const char* key : required)
        if (!v.find(key)) throw WireError("\"" + type + "\" without \"" + key + "\"");
    for (const auto& [key, value] : v.members) {
        bool known = key == "t";
        for (const char* k : required) known = known || key == k;
        for (const char* k : optional) known = known || key == k;
        if (!known) throw WireError("\"" + type + "\" has no member \"" + key + "\"");
    }
}

// This reader and the ones below use the result of find() without a null check, so check_members()
// must have required the key first.
bool flag_member(const JsonValue& v, const char* key)
{
    const JsonValue* m = v.find(key);
    if (m->type != JsonValue::Type::Bool) throw WireError(std::string("\"") + key + "\" must be true or false");
    return m->boolean;
}

std::string text_member(const JsonValue& v, const char* key)
{
    const JsonValue* m = v.find(key);
    if (m->type != JsonValue::Type::String) throw WireError(std::string("\"") + key + "\" must be a string");
    return m->string;
}

int whole_number(const JsonValue& v, const char* key, int low, int high)
{
    const JsonValue* m = v.find(key);
    // The type comes first, since number means something only for a Number. Comparing with the
    // floor turns away 1.5, and the range is tested before the cast, so the value fits an int.
    if (m->type != JsonValue::Type::Number || m->number != std::floor(m->number) || m->number < low || m->number > high)
        throw WireError(std::string("\"") + key + "\" must be a whole number from " + std::to_string(low) + " to " +
                        std::to_string(high));
    return int(m->number);
}

// The limit itself is excluded: a width of 320 allows 0 to 319.
int coordinate(const JsonValue& v, const char* key, int limit) { return whole_number(v, key, 0, limit - 1); }

// UTF-8 text whose characters are bytes (U+0000..U+00FF), as the page sends the keys typed.
std::string bytes_of(const std::string& utf8)
{
    std::string out;
    for (size_t i = 0; i < utf8.size(); ++i) {
        // U+0080 to U+00FF take two bytes in UTF-8, the first being c2 or c3. For c3 a9, the low
        // two bits of c3 give c0 and the low six of a9 give 29, which make the byte e9. Any other
        // lead byte, or one without its continuation, is refused.
        const auto c = uint8_t(utf8[i]);
        if (c < 0x80) out += char(c);
        else if ((c == 0xc2 || c == 0xc3) && i + 1 < utf8.size() && (uint8_t(utf8[i + 1]) & 0xc0) == 0x80)
            out += char((c & 0x03) << 6 | (uint8_t(utf8[++i]) & 0x3f));
        else throw WireError("\"text\" has a character beyond U+00FF: the serial line takes bytes");
    }
    return out;
}

ClientMessage pen_message(const JsonValue& v)
{
    ClientMessage m;
    m.kind = ClientMessage::Kind::Pen;
    // The action is read before the members are checked, because it decides which are allowed:
    // press and move need x and y, while a release that carries them is refused.
    const JsonValue* action = v.find("action");
    if (!action || action->type != JsonValue::Type::String)
        throw WireError("\"pen\" without \"action\" (press, move or release)");
    if (action->string == "release") {
        check_members(v, "pen", {"action"});
        m.pen = ClientMessage::Pen::Release;
        return m;
    }
    if (action->string != "press" && action->string != "move")
        throw WireError("\"action\" must be press, move or release");
    check_members(v, "pen", {"action", "x", "y"});
    m.pen = action->string == "press" ? ClientMessage::Pen::Press : ClientMessage::Pen::Move;
    m.x = coordinate(v, "x", kPanelWidth);
    m.y = coordinate(v, "y", kPanelHeight);
    return m;
}

ClientMessage button_message(const JsonValue& v)
{
    check_members(v, "button", {"number", "down"});
    ClientMessage m;
    m.kind = ClientMessage::Kind::Button;
    // The lower bound of 1 also keeps the conversion to unsigned from wrapping.
    m.button = unsigned(whole_number(v, "number", 1, int(board_io::kButtons)));
    m.on = flag_member(v, "down");
    return m;
}

// Shared by pause, fast-forward and rewind, which differ only in kind; type is there for the error
// text.
ClientMessage switch_message(const JsonValue& v, const std::string& type, ClientMessage::Kind kind)
{
    check_members(v, type, {"on"});
    ClientMessage m;
    m.kind = kind;
    m.on = flag_member(v, "on");
    return m;
}

ClientMessage text_message(std::string_view message)
{
    JsonValue v;
    try {
        v = parse_json(message, 1);  // flat objects only
    } catch (const JsonError& e) {
        // Rethrown as WireError, so the caller has a single exception type to handle for a bad
        // message.
        throw WireError(std::string("not JSON: ") + e.what());
    }
    if (v.type != JsonValue::Type::Object) throw WireError("not a JSON object");
    const JsonValue* t = v.find("t");
    if (!t || t->type != JsonValue::Type::String) throw WireError("no message type (\"t\")");
    // A reference into v, which lives until the function returns.
    const std::string& type = t->string;
    ClientMessage m;
    if (type == "pen") return pen_message(v);
    if (type == "button") return button_message(v);
    if (type == "pause") return switch_message(v, type, ClientMessage::Kind::Pause);
    if (type == "fast-forward") return switch_message(v, type, ClientMessage::Kind::FastForward);
    if (type == "rewind") return switch_message(v, type, ClientMessage::Kind::Rewind);
    if (type == "serial") {
        check_members(v, type, {"text"});
        m.kind = ClientMessage::Kind::Serial;
        m.bytes = bytes_of(text_member(v, "text"));
        // The size is counted after decoding: 1024 characters of é take 2048 bytes in the message
        // but are 1024 here, and pass.
        if (m.bytes.empty() || m.bytes.size() > kMaxSerialMessageBytes)
            throw WireError("\"text\" must have 1 to " + std::to_string(kMaxSerialMessageBytes) + " bytes");
        return m;
    }
    if (type == "save-state") {
        check_members(v, type, {});
        m.kind = ClientMessage::Kind::SaveState;
        return m;
    }
    if (type == "inspect") {
        check_members(v, type, {"block"});
        m.kind = ClientMessage::Kind::Inspect;
        // The name is not compared with the list of blocks here, so whoever receives the message
        // must cope with an unknown one.
        m.block = text_member(v, "block");
        return m;
    }
    throw WireError("unknown message type \"" + type + "\"");
}

}  // namespace

ClientMessage parse_client_message(bool binary, std::string_view message)
{
    if (message.size() > client_message_limit(binary))
        throw WireError("a message of more than " + std::to_string(client_message_limit(binary)) + " bytes");
    if (!binary) return text_message(message);
    // Emptiness is tested first because the kind byte is read next.
    if (message.empty() || uint8_t(message[0]) != kLoadStateMessage)
        throw WireError("a binary message that is no state to load");
    ClientMessage m;
    m.kind = ClientMessage::Kind::LoadState;
    // Copied, since the view belongs to the caller. Only the kind byte is removed; the contents of
    // the file are not examined here, and may even be empty.
    m.bytes = std::string(message.substr(1));
    return m;
}

// The extra 1 is the kind byte in front of the state file.
size_t client_message_limit(bool binary) { return binary ? 1 + kMaxStateFileBytes : kMaxTextMessageBytes; }

std::string encode_hello(const HelloFacts& facts)
{
    std::vector<std::string> palette;
    // Added in order of level, so the index in the palette is the grey level.
    for (uint8_t level = 0; level < kGreyLevels; ++level) palette.push_back(colour(level_colour(level)));
    return JsonObject("hello")
        .text("image", facts.image)
        .number("width", kPanelWidth)
        .number("height", kPanelHeight)
        .raw("palette", text_array(palette))
        .text("off", colour(panel_off_colour()))
        .raw("blocks", text_array(facts.blocks))
        .done();
}

std::string encode_role(bool controls, size_t viewers)
{
    return JsonObject("role").text("role", controls ? "control" : "watch").number("viewers", double(viewers)).done();
}

std::string encode_status(const BoardFacts& f)
{
    const auto flags = [](const bool* items, size_t count) {
        std::string out = "[";
        // The std::string around the first operand matters: without it, the + would work on two
        // plain char pointers and not compile.
        for (size_t i = 0; i < count; ++i) out += std::string(i ? "," : "") + (items[i] ? "true" : "false");
        return out + "]";
    };
    return JsonObject("status")
        .raw("fields", text_array(f.fields))
        .number("seconds", f.seconds)
        .text("state", f.state)
        .flag("pen", f.pen_down)
        .number("x", f.pen_x)
        .number("y", f.pen_y)
        .number("segs", f.segs_latch)
        .text("digit", std::string(1, f.segs_character))
        .raw("leds", flags(f.leds, std::size(f.leds)))
        .raw("buttons", flags(f.buttons, std::size(f.buttons)))
        .done();
}

std::string encode_console(std::string_view bytes) { return JsonObject("console").text("text", bytes).done(); }

std::string encode_registers(const std::string& block, const std::vector<RegisterRow>& rows,
                             const std::vector<std::string>& changed)
{
    std::string list = "[";
    // Rows are written by hand because JsonObject would put a "t" in each. An unreadable register
    // keeps its row but has null for its value, so the page can tell it from one that reads zero.
    for (const RegisterRow& r : rows) {
        char address[16], value[16];
        std::snprintf(address, sizeof address, "0x%08x", unsigned(r.address));
        std::snprintf(value, sizeof value, "0x%08x", unsigned(r.value));
        bool was_changed = false;
        // Changed registers are matched by name, so the names in changed must be spelled as in the
        // register's description.
        for (const std::string& name : changed) was_changed = was_changed || name == r.reg->name;
        if (list.size() > 1) list += ",";
        list += std::string("{\"name\":") + json_quote_bytes(r.reg->name) + ",\"address\":\"" + address +
                "\",\"value\":" + (r.readable ? std::string("\"") + value + "\"" : "null") +
                ",\"fields\":" + json_quote_bytes(r.fields) + ",\"changed\":" + (was_changed ? "true" : "false") + "}";
    }
    return JsonObject("registers").text("block", block).raw("rows", list + "]").done();
}

// The cycle travels as a double, which is exact up to 2^53; beyond that the page would see a
// rounded count.
std::string encode_entered(const InputEvent& event, double seconds)
{
    return JsonObject("entered")
        .text("input", format_input_event(event))
        .number("cycle", double(event.cycle))
        .number("seconds", seconds)
        .done();
}

std::string encode_notice(const std::string& text) { return JsonObject("notice").text("text", text).done(); }

std::string encode_state(const std::vector<uint8_t>& file)
{
    // A one-character string holding the kind byte; the file follows unaltered, zero bytes
    // included.
    std::string out(1, char(kStateMessage));
    out.append(file.begin(), file.end());
    return out;
}

}  // namespace ev40
